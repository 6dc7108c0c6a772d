/*
 * Runs one thread that turns the camera's raw signals and polled values into settled reports. The
 * loop waits on m_event, briefly while a candidate is pending and longer otherwise, then compares
 * what it read with m_lastState. Stopping uses the same event: the destructor sets m_stop, wakes
 * the wait and joins.
 */
#include "CameraStateWatcher.h"

#include <pthread.h>

#include "CameraDevice.h"
#include "host/PluginLog.h"
#include "platform/sys/Event.h"
#include "platform/vcam/VcamTypes.h"

namespace {
constexpr const char* kTag = "IpCameraEngine";
}

std::unique_ptr<CameraStateWatcher> CameraStateWatcher::start(StateCallback callback, platform::Clock& clock) {
  std::unique_ptr<CameraDevice> device = CameraDevice::create(clock);
  if (!device) {
    return nullptr;
  }
  return std::unique_ptr<CameraStateWatcher>(new CameraStateWatcher(std::move(callback), clock, std::move(device)));
}

CameraStateWatcher::CameraStateWatcher(StateCallback callback, platform::Clock& clock,
                                       std::unique_ptr<CameraDevice> device)
    : m_pCameraDevice(std::move(device)),
      m_callback(std::move(callback)),
      m_event(platform::Event::create()),
      m_clock(clock) {
  // Read before the thread exists, so the thread sees it without a lock and measures its first
  // change against it.
  m_lastState = readState();
  m_thread = std::thread([this] { watcheCameraState(); });
}

CameraStateWatcher::~CameraStateWatcher() {
  // The flag goes first: a thread woken before it was set could use up the signal and then wait a
  // full poll period again.
  m_stop = true;
  m_event->set();
  m_thread.join();
}

// A failed read counts as idle and settles like any other change.
_HARDWARE_STATE CameraStateWatcher::readState() {
  uint32_t state = 0;
  if (m_pCameraDevice->get(platform::vcam::VCAM_PROP_STATE, &state, sizeof(state)) < 0) {
    return HW_STATE_IDLE;
  }
  return static_cast<_HARDWARE_STATE>(state);
}

void CameraStateWatcher::watcheCameraState() {
  pthread_setname_np(pthread_self(), "vc-camwatch");
  VC_LOG(2, kTag, "watcheCameraState started");
  // The result is not needed: without a watch, the poll still notices changes.
  m_pCameraDevice->startWatchStateChange(m_event.get());
  bool pending = false;
  _HARDWARE_STATE candidate = HW_STATE_IDLE;
  while (!m_stop) {
    // While streaming, a signal at 0 ms that reads idle and another at 200 ms that reads streaming
    // time out at 500 ms as (streaming, not changed).
    const bool signalled = m_event->wait(m_clock, pending ? kSettleTime : kPollTime);
    if (m_stop) {
      break;
    }
    const _HARDWARE_STATE state = readState();
    if (signalled && state == HW_STATE_STREAMING && m_lastState != HW_STATE_STREAMING) {
      // A consumer who starts is served at once: it waits for its first picture, and the stream's pictures
      // cost nothing until then. A flip back comes with its own signal and settles as usual.
      pending = false;
      m_lastState = state;
      VC_LOG(2, kTag, "watcheCameraState new state %d", static_cast<int>(state));
      if (m_callback) {
        m_callback(state, true);
      }
    } else if (signalled) {
      // A burst of signals restarts the settle time; the value read at the last signal is the candidate.
      pending = true;
      candidate = state;
      VC_LOG(2, kTag, "watcheCameraState double check state %d", static_cast<int>(state));
    } else if (pending) {
      pending = false;
      const bool changed = candidate != m_lastState;
      if (changed) {
        m_lastState = candidate;
        VC_LOG(2, kTag, "watcheCameraState new state %d", static_cast<int>(candidate));
      }
      if ((changed || candidate == HW_STATE_STREAMING) && m_callback) {
        m_callback(candidate, changed);
      }
    } else if (state != m_lastState) {
      pending = true;
      candidate = state;
      VC_LOG(2, kTag, "watcheCameraState double check state %d", static_cast<int>(state));
    }
  }
  // Done here while m_event still exists: it is declared after the device, so this object lets go
  // of it before the device's destructor could end the watch.
  m_pCameraDevice->stopWatchStateChange();
  VC_LOG(2, kTag, "watcheCameraState end");
}
