/*
 * Runs the simulated phone as one loop on the calling thread. run() gets the token, checks the
 * source, connects and sends the hello; then each turn polls the link and the signal descriptor
 * for at most 100 ms. Received lines go through handleLine() to the session, and runTimers() fires
 * the timed faults and ticks the session. Both steer the loop through shared members: m_done ends
 * it, m_silent cuts off the session, and m_asleepUntil hands the turns to sleepOn().
 */
#include "PhoneApp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/sys/UserPaths.h"
#include "vcam-link/EndSignals.h"

namespace vcamphone {

using vclink::JsonValue;

// Members are built in the order of their declaration, so m_options must stay first and the link,
// event writer and streamers before m_session, whose callbacks and arguments refer to them. The
// lambdas hold `this`, so the object must stay at its address.
PhoneApp::PhoneApp(PhoneOptions options)
    : m_options(std::move(options)),
      m_streamer(m_options.stream),
      m_webrtcStreamer(m_options.stream, m_options.session.streamAddress),
      m_session(
          m_options.session, m_streamer,
          [this](const std::string& text) {
            if (!m_link.sendService(text)) {
              report(JsonValue::object().set("phone", "send-failed"));
            }
          },
          [this](const JsonValue& event) { report(event); }, m_options.session.webrtc ? &m_webrtcStreamer : nullptr) {}

std::optional<std::string> PhoneApp::resolveToken(std::string* error) const {
  std::string token;
  if (m_options.token) {
    // A token from the options is taken exactly as given; only one read from a file loses its
    // trailing line ends and spaces.
    token = *m_options.token;
  } else {
    std::string path = m_options.tokenFile;
    if (path.empty()) {
      const std::string config = platform::configDir();
      // Without a configuration directory the path stays empty, and the open below fails with the
      // message that suggests --token.
      path = config.empty() ? std::string() : config + "/vcam-host/pairing-token";
    }
    vclink::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      *error = "cannot read the pairing token from " + path + ": " + std::generic_category().message(errno) +
               " (give --token)";
      return std::nullopt;
    }
    char buffer[512];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) {
      *error = "the pairing token file " + path + " is empty";
      return std::nullopt;
    }
    token.assign(buffer, static_cast<size_t>(got));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) {
      token.pop_back();
    }
  }
  if (m_options.wrongToken) {
    // The result differs from the real token in its last character only: abc0 becomes abc1, and
    // abc7 becomes abc0. An empty token has no last character, hence the fixed word.
    token = token.empty() ? "wrong" : token.substr(0, token.size() - 1) + (token.back() == '0' ? "1" : "0");
  }
  return token;
}

int PhoneApp::run() {
  std::string error;
  const std::optional<std::string> token = resolveToken(&error);
  if (!token) {
    report(JsonValue::object().set("phone", "error").set("error", error));
    return 2;
  }
  if (!SrtpStreamer::checkSource(m_options.stream, &error)) {
    report(JsonValue::object().set("phone", "error").set("error", error));
    return 1;
  }
  m_signalFd = vclink::EndSignals::open(SFD_NONBLOCK | SFD_CLOEXEC);

  if (!m_link.connect(m_options.hostAddress, m_options.hostPort, m_options.connectRetrySeconds * 1000, &error)) {
    report(JsonValue::object().set("phone", "connect-failed").set("error", error));
    return 1;
  }
  report(JsonValue::object().set("phone", "connected").set("port", static_cast<int>(m_options.hostPort)));
  vclink::LinkHello hello{m_options.deviceId, m_options.deviceName, m_options.serviceVersion, *token};
  m_link.sendLine(vclink::LinkCodec::helloLine(hello));

  const Clock::time_point begin = Clock::now();
  while (!m_done) {
    // A sleeping phone skips everything below, so a run time that passes during the sleep is
    // noticed only after waking.
    if (m_asleepUntil) {
      if (!sleepOn()) {
        m_endReason = "signal";
        break;
      }
      continue;
    }
    pollfd polls[2] = {{m_link.fd(), POLLIN, 0}, {m_signalFd.get(), POLLIN, 0}};
    // The timeout lets the timers run on a quiet link, so a fault may fire up to about 100 ms
    // late.
    const int ready = ::poll(polls, 2, 100);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (polls[1].revents & POLLIN) {
      m_endReason = "signal";
      break;
    }
    // Any event counts, not just POLLIN: a hang-up or an error on the link is also found out by
    // reading.
    if (polls[0].revents != 0) {
      const PhoneLink::ReadStatus status = m_link.read();
      std::string line;
      // One read can bring several lines. They are taken until none is left, unless one of them
      // sets m_done.
      while (!m_done && m_link.connected() && m_link.takeLine(&line)) {
        handleLine(line);
      }
      // Checked after the lines, so that an end reason set by one of them, such as no-camera, is
      // not replaced by host-closed.
      if (status == PhoneLink::ReadStatus::CLOSED && !m_done) {
        m_endReason = "host-closed";
        break;
      }
    }
    const Clock::time_point now = Clock::now();
    // The run time counts from the established connection, so connection retries do not use it up.
    if (m_options.runSeconds && now - begin >= std::chrono::seconds(*m_options.runSeconds)) {
      m_endReason = "time";
      break;
    }
    runTimers(now);
  }
  m_session.abandon();
  m_link.close();
  report(JsonValue::object()
             .set("phone", "exit")
             .set("reason", m_endReason)
             .set("framesSent", static_cast<int64_t>(m_streamer.framesSent() + m_webrtcStreamer.framesSent()))
             .set("firstPacketLagMs", static_cast<double>(m_streamer.firstPacketLagUs()) / 1000.0));
  return m_refused ? 1 : 0;
}

void PhoneApp::handleLine(const std::string& line) {
  const vclink::LinkCodec::HostLine parsed = vclink::LinkCodec::parseHostLine(line);
  switch (parsed.kind) {
    case vclink::LinkCodec::HostLineKind::WELCOME:
      // Starts the clock of the drop-link fault, and marks that later errors no longer mean a
      // refused phone.
      m_linkedAt = Clock::now();
      report(JsonValue::object().set("phone", "linked").set("deviceId", parsed.deviceId));
      if (m_options.badLinkLine) {
        m_link.sendLine("this line is no JSON");
        report(JsonValue::object().set("fault", "bad-line"));
      }
      m_session.onLinked(*m_linkedAt);
      break;
    case vclink::LinkCodec::HostLineKind::SERVICE:
      // A silent phone still reads and parses its lines, so errors from the host keep their
      // effect; only the session hears nothing.
      if (!m_silent) {
        m_session.onProtocolText(parsed.service.data, Clock::now());
      }
      break;
    case vclink::LinkCodec::HostLineKind::ERROR:
      report(JsonValue::object()
                 .set("phone", "host-error")
                 .set("error", parsed.error.code)
                 .set("message", parsed.error.message));
      if (parsed.error.code == vclink::LinkErrorCode::kNoCamera) {
        // Nothing we send can reach an application: leave, and say so in the exit status.
        m_refused = true;
        m_endReason = "no-camera";
        m_done = true;
      } else if (!m_linkedAt || parsed.error.code != vclink::LinkErrorCode::kUnknownService) {
        // An error before the welcome counts as a refusal and gives exit status 1; one after it
        // clears the mark again, except for an unknown service, which leaves it alone. The loop
        // goes on in each case, until the host closes the link or something else ends it.
        m_refused = !m_linkedAt.has_value();
      }
      break;
    case vclink::LinkCodec::HostLineKind::INVALID:
      report(JsonValue::object().set("phone", "bad-host-line"));
      break;
  }
}

// Fires once per run: `fired` is not reset when the stream restarts. An unset option or a start
// that has not happened gives false. With 2.5 seconds and a start at 10.0, the answer is false at
// 12.4 and true at 12.5.
bool PhoneApp::due(const std::optional<double>& seconds, std::optional<Clock::time_point> since, bool* fired,
                   Clock::time_point now) const {
  if (!seconds || !since || *fired) {
    return false;
  }
  if (now - *since < std::chrono::duration<double>(*seconds)) {
    return false;
  }
  *fired = true;
  return true;
}

void PhoneApp::runTimers(Clock::time_point now) {
  // The stream's faults count from when its media flows: over WebRTC once the answer has been taken.
  const bool flowing = m_streamer.running() || m_webrtcStreamer.sending();
  if (flowing && !m_streamSince) {
    m_streamSince = now;
  } else if (!flowing) {
    // A stream that starts again counts from zero: with a fault due after 10 seconds, two streams
    // of 6 seconds each do not reach it.
    m_streamSince.reset();
  }
  if (due(m_options.dropStreamAfter, m_streamSince, &m_dropStreamFired, now)) {
    // The media stops; the control link goes on as before (heartbeats answered).
    m_streamer.dropSending();
    m_webrtcStreamer.dropSending();
    report(JsonValue::object().set("fault", "drop-stream"));
  }
  if (due(m_options.sleepAfter, m_streamSince, &m_sleepFired, now)) {
    // The whole phone stalls: no media, and nothing read or sent on the link until it wakes.
    const auto duration = std::chrono::milliseconds(static_cast<int64_t>(m_options.sleepFor * 1000.0));
    m_streamer.pauseSending(duration);
    m_webrtcStreamer.pauseSending(duration);
    // From the next turn on, run() leaves the link alone and calls sleepOn() instead.
    m_asleepUntil = now + duration;
    report(JsonValue::object().set("fault", "sleep").set("seconds", m_options.sleepFor));
    // The later faults and the session's tick wait until the phone wakes, as a tick could send on
    // the link.
    return;
  }
  if (due(m_options.silentAfter, m_streamSince, &m_silentFired, now)) {
    // From here on neither protocol texts nor ticks reach the session, while the link itself stays
    // open.
    m_silent = true;
    m_session.abandon();
    report(JsonValue::object().set("fault", "silent"));
  }
  // Counts from the welcome and not from the stream, so it fires even if no stream was ever asked
  // for.
  if (due(m_options.dropLinkAfter, m_linkedAt, &m_dropLinkFired, now)) {
    report(JsonValue::object().set("fault", "drop-link"));
    m_endReason = "dropped-link";
    m_done = true;
    return;
  }
  if (!m_silent) {
    m_session.onTick(now);
  }
}

// Waits one slice of at most 100 ms and returns true, so that run() calls it again: 250 ms of
// sleep take about three slices of 100, 100 and 50 ms. The time left is rounded up so that the
// last fraction of a millisecond does not become a busy loop.
bool PhoneApp::sleepOn() {
  const Clock::time_point now = Clock::now();
  if (now < *m_asleepUntil) {
    // Only a signal reaches a stalled phone.
    pollfd signal = {m_signalFd.get(), POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_asleepUntil - now);
    if (::poll(&signal, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) > 0 && (signal.revents & POLLIN)) {
      return false;
    }
    return true;
  }
  // Cleared so that the next turn of run() polls the link again.
  m_asleepUntil.reset();
  // What came meanwhile waits in the link's buffer and is read now, as a woken phone would.
  report(JsonValue::object().set("fault", "awake"));
  return true;
}

}  // namespace vcamphone
