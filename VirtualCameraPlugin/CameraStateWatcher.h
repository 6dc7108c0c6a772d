#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "IpCameraStates.h"
#include "platform/sys/Clock.h"

class CameraDevice;
namespace platform {
class Event;
}

// Debounces the virtual camera's state on a thread of its own, through a second client of the camera so
// that its event watch never meets the engine's queries. A change is committed after 300 ms without a
// further signal; a change that comes without a signal is noticed by the 1000 ms poll. The committed value
// is the one read when the change was noticed. The one exception: a signal that finds the camera newly
// streaming is committed at once, so that a consumer who starts gets pictures without the settle time. A settled signal
// that leaves the camera streaming is reported too (not as a change): the consumer may have asked for another format.
// Threads: made and destroyed by the engine's owner thread; the callback runs on the watcher thread. The
// destructor stops and joins the thread (at most one wait), so no report comes after it returns.
class CameraStateWatcher {
 public:
  // `changed`: the state differs from the last one reported; false only for a settled signal while
  // streaming.
  using StateCallback = std::function<void(_HARDWARE_STATE state, bool changed)>;

  static constexpr std::chrono::milliseconds kSettleTime{300};
  static constexpr std::chrono::milliseconds kPollTime{1000};

  // Watches the camera; none when no camera client could be made (the state is then never watched).
  static std::unique_ptr<CameraStateWatcher> start(StateCallback callback, platform::Clock& clock);
  ~CameraStateWatcher();
  CameraStateWatcher(const CameraStateWatcher&) = delete;
  CameraStateWatcher& operator=(const CameraStateWatcher&) = delete;

 private:
  CameraStateWatcher(StateCallback callback, platform::Clock& clock, std::unique_ptr<CameraDevice> device);
  void watcheCameraState();
  _HARDWARE_STATE readState();

  std::atomic<bool> m_stop{false};
  const std::unique_ptr<CameraDevice> m_pCameraDevice;
  _HARDWARE_STATE m_lastState = HW_STATE_IDLE;  // the watcher thread's own after the start
  const StateCallback m_callback;
  const std::shared_ptr<platform::Event> m_event;
  platform::Clock& m_clock;
  std::thread m_thread;  // last: started once everything above exists
};
