#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/render/Bitmap.h"
#include "platform/window/WindowTypes.h"

// A private X server for one test program: Xvfb on the first free display number (it picks the number
// itself and tells us), stopped by its process id. display() is empty when none could start; error()
// says why.
class XvfbServer {
 public:
  XvfbServer(int width = 1280, int height = 720);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return m_display; }
  const std::string& error() const { return m_error; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_error;
};

// Runs a program found on PATH with the given arguments and waits for it; true when it exited with 0.
bool runProgram(const std::vector<std::string>& argv);

// What the X server of $DISPLAY shows in a rectangle of the screen, taken by ImageMagick's import (not
// by our own renderer), through a PNG file in scratchFolder. Empty on failure.
platform::render::Bitmap screenArea(const std::string& scratchFolder, const platform::Rect& area);
