/*
 * Runs one thread that waits with poll() on a wake descriptor, the signal descriptor and, if
 * asked, standard input. Complete lines go to m_onLine; the first signal, end of input or passed
 * deadline calls m_onEnd once and ends the thread. stop() ends it through the wake descriptor,
 * without a call to m_onEnd.
 */
#include "ConsoleInput.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "vcam-link/EndSignals.h"
#include "vcam-link/LineReader.h"

namespace vcamhost {

namespace {
constexpr size_t kMaxCommandBytes = 4096;
}

ConsoleInput::ConsoleInput(bool readStdin, std::optional<int> runSeconds, LineHandler onLine, EndHandler onEnd)
    : m_readStdin(readStdin), m_runSeconds(runSeconds), m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd)) {}

ConsoleInput::~ConsoleInput() { stop(); }

bool ConsoleInput::start(std::string* error) {
  m_signalFd = vclink::EndSignals::open(SFD_NONBLOCK | SFD_CLOEXEC);
  m_wakeFd.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!m_signalFd || !m_wakeFd) {
    *error = std::string("cannot watch signals: ") + std::generic_category().message(errno);
    return false;
  }
  m_thread = std::thread([this] { run(); });
  return true;
}

void ConsoleInput::stop() {
  // Also the way out when start() failed or was not called, and when stop() runs again from the
  // destructor.
  if (!m_thread.joinable()) {
    return;
  }
  const uint64_t one = 1;
  // The thread does not read this count back, so the descriptor stays readable and the wake-up
  // cannot be missed, even if the thread is busy in a callback.
  [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFd.get(), &one, sizeof one);
  m_thread.join();
}

void ConsoleInput::run() {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so commands that arrive do not extend the run time.
  const std::optional<Clock::time_point> deadline =
      m_runSeconds ? std::optional<Clock::time_point>(Clock::now() + std::chrono::seconds(*m_runSeconds))
                   : std::nullopt;
  vclink::LineReader reader(kMaxCommandBytes);
  bool stdinOpen = m_readStdin;
  for (;;) {
    pollfd polls[3] = {{m_wakeFd.get(), POLLIN, 0}, {m_signalFd.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int timeoutMs = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        m_onEnd("time", "");
        return;
      }
      timeoutMs = static_cast<int>(left);
    }
    const int ready = ::poll(polls, stdinOpen ? 3 : 2, timeoutMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // Looked at first, so a stop wins over a signal or input that is ready at the same moment.
    if (polls[0].revents != 0) {
      return;  // stop()
    }
    if (polls[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(m_signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        m_onEnd("signal", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
        return;
      }
    }
    if (stdinOpen && polls[2].revents != 0) {
      char buffer[4096];
      // A closed descriptor counts as end of input. Testing revents for any bit lets a hang-up
      // reach read(), which then returns 0.
      const ssize_t got = (polls[2].revents & POLLNVAL) ? 0 : ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (got <= 0) {
        m_onEnd("end-of-input", "");
        return;
      }
      reader.append(std::string_view(buffer, static_cast<size_t>(got)));
      std::string line;
      // One read may hold several lines: "show\nquit\n" gives two calls. An unfinished line waits
      // in the reader for the next read.
      for (;;) {
        const vclink::LineReader::Status status = reader.next(&line);
        if (status == vclink::LineReader::Status::LINE) {
          m_onLine(line);
          continue;
        }
        if (status == vclink::LineReader::Status::TOO_LONG) {
          m_onLine("(a command line longer than 4096 bytes)");  // answered as unknown; reading goes on afresh
          reader = vclink::LineReader(kMaxCommandBytes);
        }
        break;
      }
    }
  }
}

}  // namespace vcamhost
