#pragma once
#include <cstdio>
#include <memory>

struct FileCloser {
  // The unique_ptr below is the file's owner; this is where it lets go.
  void operator()(std::FILE* file) const { std::fclose(file); }  // NOLINT(cppcoreguidelines-owning-memory)
};

// A file from std::fopen, closed when it goes.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;
