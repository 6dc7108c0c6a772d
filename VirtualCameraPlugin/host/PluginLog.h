#pragma once

// The plug-in's one logging helper: "<file>:<line> <message>" through the host's Winlog_Print, at most
// 2047 characters. Never throws. Format strings are checked by the compiler.
void pluginLogPrint(int level, const char* tag, const char* file, int line, const char* format, ...) noexcept
    __attribute__((format(printf, 5, 6)));

// The base name of a source path, cut at the last '/' or '\'.
const char* pluginLogBaseName(const char* path) noexcept;

#define VC_LOG(level, tag, ...) pluginLogPrint((level), (tag), __FILE__, __LINE__, __VA_ARGS__)
