/*
 * Runs a simulated phone session on its own thread. Incoming text is queued under a mutex and
 * handed to the session one message at a time, in arrival order, while session events go into a
 * time-stamped list that tests can copy or wait on. One mutex guards queue, list and stop flag,
 * and one condition variable announces changes to them.
 */
#include "PhoneRelay.h"

#include <algorithm>

#include "FrameStamp.h"

// The thread is the last member declared, so run() starts only once the session, mutex and queue
// exist.
PhoneRelay::PhoneRelay(vcamphone::PhoneSession::Options options, vcamphone::SrtpStreamer::Settings settings,
                       Deliver deliver, vcamphone::PhoneWebRtcStream* webrtc)
    : m_streamer(settings),
      m_webrtcStreamer(settings),
      m_session(
          options, m_streamer, std::move(deliver), [this](const vclink::JsonValue& event) { record(event); },
          !options.webrtc     ? nullptr
          : webrtc != nullptr ? webrtc
                              : &m_webrtcStreamer),
      m_thread([this] { run(); }) {}

PhoneRelay::~PhoneRelay() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  // Joining here keeps the session and streamers alive until run() has left them.
  m_thread.join();
}

void PhoneRelay::fromPlugin(const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_inbox.push_back(text);
  }
  m_changed.notify_all();
}

void PhoneRelay::run() {
  for (;;) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [&] { return m_stopping || !m_inbox.empty(); });
      // Stopping wins over queued text: with three messages waiting, none of them is handled.
      if (m_stopping) {
        break;
      }
      text = std::move(m_inbox.front());
      m_inbox.pop_front();
    }
    // The lock is not held: the phone's answers go into the plug-in, which may send again at once.
    m_session.onProtocolText(text, vcamphone::PhoneSession::Clock::now());
  }
  // Called on this thread because the session is single-threaded.
  m_session.abandon();
}

void PhoneRelay::record(const vclink::JsonValue& event) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.push_back(Event{event, FrameStamp::nowUs()});
  }
  // The worker and the event waiters share this condition variable, so waking just one could pick
  // the wrong thread.
  m_changed.notify_all();
}

std::vector<PhoneRelay::Event> PhoneRelay::events() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_events;
}

// Counts from the first recorded event, not from the call. `match` runs with the mutex held, so it
// must not call back into the relay.
bool PhoneRelay::waitForEvents(const std::function<bool(const vclink::JsonValue&)>& match, size_t count,
                               std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                             [&](const Event& event) { return match(event.body); })) >= count;
  });
}

std::function<bool(const vclink::JsonValue&)> PhoneRelay::received(int cmd) {
  return [cmd](const vclink::JsonValue& event) {
    return event.getString("phone") == "received" && event.getInt("cmd") == cmd;
  };
}

std::function<bool(const vclink::JsonValue&)> PhoneRelay::streamStarted(const std::string& why) {
  return [why](const vclink::JsonValue& event) {
    // A WebRTC stream starts with the phone's offer.
    const std::optional<std::string> stream = event.getString("stream");
    return (stream == "started" || stream == "offered") && event.getString("why") == why;
  };
}
