/*
 * Starts an X server for a test, runs helper programs to their end and reads back what the screen
 * shows. The children are made by spawn(); the server runs until its destructor stops it, while
 * runProgram() waits for its child. The server reports its display number through a pipe, and the
 * constructor blocks until it has come or the wait fails. screenArea() names no display to the
 * program it runs, so DISPLAY has to point to the right server beforehand.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/window/PngHostImage.h"

extern char** environ;

namespace {

// The child inherits this process's environment, and a result of -1 means that none was started.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    // posix_spawnp asks for non-const pointers but does not write to the strings.
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    m_error = std::string("pipe: ") + std::generic_category().message(errno);
    return;
  }
  // Just the read end closes on exec: the write end has to reach Xvfb under the very number that
  // -displayfd names.
  fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  m_pid = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
                &actions);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, an Xvfb that dies ends the pipe, and the loop below stops
  // instead of waiting out its limit.
  close(pipeFds[1]);
  if (m_pid < 0) {
    m_error = "Xvfb could not be started (is it installed?)";
    close(pipeFds[0]);
    return;
  }
  // Xvfb writes the display number once it accepts connections; give up after 20 s.
  std::string number;
  pollfd readable{pipeFds[0], POLLIN, 0};
  // The limit starts anew with each byte.
  while (poll(&readable, 1, 20000) > 0) {
    char c = 0;
    // The newline ends the number; the end of the pipe does too, and if nothing came before it,
    // number stays empty and becomes the error below.
    if (read(pipeFds[0], &c, 1) != 1 || c == '\n') {
      break;
    }
    number += c;
  }
  close(pipeFds[0]);
  if (number.empty()) {
    m_error = "Xvfb did not report a display";
    return;
  }
  m_display = ":" + number;
}

XvfbServer::~XvfbServer() {
  // The check matters: kill() with -1 would signal every process that this one may signal.
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    // Collects the ended child, so that no zombie stays behind.
    waitpid(m_pid, &status, 0);
  }
}

bool runProgram(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const pid_t pid = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) {
    return false;
  }
  int status = 0;
  // A signal handler can interrupt the wait, which says nothing about the child, so it is tried
  // again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

platform::render::Bitmap screenArea(const std::string& scratchFolder, const platform::Rect& area) {
  platform::render::Bitmap shot;
  const std::string path = scratchFolder + "/screen.png";
  if (!runProgram({"import", "-window", "root", "png:" + path})) {
    return shot;
  }
  std::unique_ptr<platform::PngHostImage> screen = platform::PngHostImage::load(path);
  if (!screen) {
    return shot;
  }
  shot.reset(area.width(), area.height());
  for (int32_t y = 0; y < area.height(); ++y) {
    for (int32_t x = 0; x < area.width(); ++x) {
      const int32_t sx = area.left + x;
      const int32_t sy = area.top + y;
      // Where the area reaches past the right or lower edge of the screen, the bitmap keeps what
      // reset() left there.
      if (sx < screen->width() && sy < screen->height()) {
        const uint8_t* p =
            screen->pixels() +
            (static_cast<size_t>(sy) * static_cast<size_t>(screen->width()) + static_cast<size_t>(sx)) * 4;
        // Bytes 0 to 2 go in from the lowest bits up and the top byte is set to full: 0x10, 0x20,
        // 0x30 become 0xFF302010.
        shot.setPixel(x, y, 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0]);
      }
    }
  }
  return shot;
}
