/*
 * Sends one SRTP stream to a given UDP port and reports its start and end as JSON events. run()
 * reads the key, checks the source, opens the signal descriptor and only then starts the streamer,
 * so a bad key or source is reported before a stream exists. From then on the calling thread only
 * waits in poll() for a signal or the end of the run time, stops the streamer and puts its
 * counters into the exit event.
 */
#include "DirectSender.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "SrtpStreamer.h"
#include "vcam-link/Base64.h"
#include "vcam-link/EndSignals.h"
#include "vcam-link/UniqueFd.h"

namespace vcamphone {

using vclink::JsonValue;

namespace {

// AES-128 master key (16 bytes) and salt (14).
constexpr size_t kKeySaltBytes = 30;

}  // namespace

DirectSender::DirectSender(PhoneOptions options) : m_options(std::move(options)) {}

std::optional<std::string> DirectSender::readKeyFile(const std::string& path, std::string* error) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
  // below use this descriptor and not the path, so they apply to the very file that is read.
  vclink::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    *error = "cannot open the key file " + path + ": " + std::generic_category().message(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "the key file " + path + " is not a regular file";
    return std::nullopt;
  }
  // A single group or other bit is enough to refuse: mode 0640 leaves 0040 here, mode 0600 leaves
  // 0.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = "the key file " + path + " is open to others than its owner (chmod 600 it)";
    return std::nullopt;
  }
  // 30 bytes are 40 base64 characters, so the buffer has ample room for the key line. A failed
  // read gives an empty string, which the size check below refuses.
  char buffer[256];
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  std::string key(buffer, got > 0 ? static_cast<size_t>(got) : 0);
  key = key.substr(0, key.find_first_of("\r\n"));
  const std::optional<std::string> bytes = vclink::Base64::decode(key);
  if (!bytes || bytes->size() != kKeySaltBytes) {
    *error = "the key file " + path + " holds no SRTP key (base64 of 30 bytes of key and salt)";
    return std::nullopt;
  }
  // The base64 text is returned, not the decoded bytes: decoding only served as the check, and
  // run() hands the text to the streamer.
  return key;
}

int DirectSender::run() {
  std::string error;
  const std::optional<std::string> key = readKeyFile(m_options.keyFile, &error);
  if (!key) {
    m_out.write(JsonValue::object().set("phone", "error").set("error", error));
    return 2;
  }
  if (!SrtpStreamer::checkSource(m_options.stream, &error)) {
    m_out.write(JsonValue::object().set("phone", "error").set("error", error));
    return 1;
  }
  // Opened before the streamer starts its thread: signalfd delivers only blocked signals, and a
  // new thread inherits the mask of its creator.
  const vclink::UniqueFd signalFd = vclink::EndSignals::open(SFD_CLOEXEC);

  const bool h265 = m_options.session.codec == "h265";
  const std::string& address = m_options.session.streamAddress;
  SrtpStreamer streamer(m_options.stream);
  StreamInfo info;
  if (!streamer.start(address, *m_options.sendToPort, *key, h265, &info, &error)) {
    m_out.write(JsonValue::object().set("stream", "failed").set("error", error));
    return 1;
  }
  m_out.write(JsonValue::object()
                  .set("stream", "started")
                  .set("why", "direct")
                  .set("port", static_cast<int>(*m_options.sendToPort))
                  .set("codec", h265 ? "h265" : "h264")
                  .set("width", info.width)
                  .set("height", info.height));

  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      m_options.runSeconds ? Clock::now() + std::chrono::seconds(*m_options.runSeconds) : Clock::time_point::max();
  std::string reason = "signal";
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= end) {
      reason = "time";
      break;
    }
    // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the end; -1 waits
    // without a limit.
    const auto left = end == Clock::time_point::max()
                          ? -1
                          : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
    pollfd poller{signalFd.get(), POLLIN, 0};
    const int ready = ::poll(&poller, 1, left);
    // An interrupted wait goes round again and recomputes the time left from the fixed end, so
    // interruptions do not lengthen the run.
    if (ready < 0 && errno != EINTR) {
      reason = "error";
      break;
    }
    if (ready > 0) {
      break;
    }
  }
  streamer.stop();
  m_out.write(JsonValue::object()
                  .set("phone", "exit")
                  .set("reason", reason)
                  .set("framesSent", static_cast<int64_t>(streamer.framesSent()))
                  .set("firstPacketLagMs", static_cast<double>(streamer.firstPacketLagUs()) / 1000.0));
  return 0;
}

}  // namespace vcamphone
