/*
 * Fills a table of library functions with lambdas that write each call down as text and return
 * results the test has chosen. The lambdas capture nothing, as they must convert to plain function
 * pointers, so they reach their data through the one static State. Registered callbacks are kept
 * there too, and methods such as answer and video invoke them to play the library's part. One
 * mutex guards the State, since the code under test may call from its own threads. FakeNimbraFrame
 * builds a picture with the linked records that a video callback receives.
 */
#include "FakeNimbraLibrary.h"

#include <algorithm>
#include <condition_variable>

struct FakeNimbraLibrary::State {
  mutable std::mutex mutex;
  std::condition_variable called;
  std::vector<std::string> calls;
  // These defaults are written again in the constructor, because the State outlives each fake;
  // change both together. The two handles differ, so recorded texts such as "closeConnection 7"
  // and "closeRender 9" tell them apart.
  int64_t connectionResult = 7;
  int64_t renderResult = 9;
  int32_t renderFrameResult = 0;
  int32_t lastPort = -1;
  uint64_t lastRenderWindow = 0;
  NB_AnswerCallback answer = nullptr;
  NB_IceCandidateCallback candidate = nullptr;
  NB_IceStateCallback iceState = nullptr;
  NB_ErrorCallback error = nullptr;
  NB_VideoDataCallback video = nullptr;

  // Records a registration and keeps the callback in `slot`.
  template <typename Callback>
  static int32_t keep(const char* name, int64_t peerId, Callback State::*slot, Callback callback);

  // Locks the mutex itself, so a caller must not hold it: std::mutex cannot be locked twice by one
  // thread.
  void record(std::string call) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(std::move(call));
    }
    called.notify_all();
  }
};

// Created on first use and shared by every fake in the process.
FakeNimbraLibrary::State& FakeNimbraLibrary::state() {
  static State instance;
  return instance;
}

namespace {
// Gives the common start of a recorded text: "closeConnection" and 7 become "closeConnection 7".
// Tests compare these texts exactly, so the single space matters.
std::string peerText(const char* name, int64_t peerId) { return std::string(name) + " " + std::to_string(peerId); }
}  // namespace

// The member pointer selects which callback field to set, so one function serves registrations of
// different callback types. A later registration replaces the earlier pointer, whatever the peer
// id, since there is one slot for each kind.
template <typename Callback>
int32_t FakeNimbraLibrary::State::keep(const char* name, int64_t peerId, Callback State::*slot, Callback callback) {
  State& s = state();
  s.record(peerText(name, peerId));
  std::lock_guard<std::mutex> lock(s.mutex);
  s.*slot = callback;
  return 0;
}

FakeNimbraLibrary::FakeNimbraLibrary() {
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Drops the calls and callbacks of an earlier fake, so that a test neither sees old texts nor
    // calls into objects that are gone.
    s.calls.clear();
    s.connectionResult = 7;
    s.renderResult = 9;
    s.renderFrameResult = 0;
    s.answer = nullptr;
    s.candidate = nullptr;
    s.iceState = nullptr;
    s.error = nullptr;
    s.video = nullptr;
  }
  m_table.checkMediaSupport = [] { return int32_t{1}; };
  m_table.setDebugTraceConfig = [](const char* folder, const char* fileName, int32_t level, int32_t append) {
    // Folder "/tmp", file "a.log", level 2 and append 1 are recorded as "setDebugTraceConfig /tmp
    // a.log 2 1".
    state().record(std::string("setDebugTraceConfig ") + folder + " " + fileName + " " + std::to_string(level) + " " +
                   std::to_string(append));
    return int32_t{0};
  };
  m_table.createConnection = [](const NB_ConnectionConfig* config) {
    State& s = state();
    // The port, the text and the result are handled under one lock. The text is added directly
    // because record would lock the same mutex again.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lastPort = config->localUdpPort;
    s.calls.push_back("createConnection port=" + std::to_string(config->localUdpPort));
    return s.connectionResult;
  };
  m_table.registerIceCandidateCallback = [](int64_t peerId, NB_IceCandidateCallback callback) {
    return State::keep("registerIceCandidateCallback", peerId, &State::candidate, callback);
  };
  m_table.registerIceStateCallback = [](int64_t peerId, NB_IceStateCallback callback) {
    return State::keep("registerIceStateCallback", peerId, &State::iceState, callback);
  };
  m_table.registerErrorCallback = [](int64_t peerId, NB_ErrorCallback callback) {
    return State::keep("registerErrorCallback", peerId, &State::error, callback);
  };
  m_table.setVideoMaxFpsAndBitrate = [](int64_t peerId, int32_t maxFps, int32_t bitrate) {
    // Peer 7 with 30 and 4000 is recorded as "setVideoMaxFpsAndBitrate 7 30 4000".
    state().record(peerText("setVideoMaxFpsAndBitrate", peerId) + " " + std::to_string(maxFps) + " " +
                   std::to_string(bitrate));
    return int32_t{0};
  };
  m_table.addVideoTrack = [](int64_t peerId, int32_t flag) {
    state().record(peerText("addVideoTrack", peerId) + " " + std::to_string(flag));
    return int32_t{0};
  };
  m_table.registerVideoDataCallback = [](int64_t peerId, NB_VideoDataCallback callback) {
    return State::keep("registerVideoDataCallback", peerId, &State::video, callback);
  };
  m_table.processSdp = [](int64_t peerId, const char* offer, NB_AnswerCallback callback) {
    State& s = state();
    // The whole offer becomes part of the text, line breaks included, so a test that looks for
    // this call must give the same offer.
    s.record(peerText("processSdp", peerId) + " " + offer);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answer = callback;
    return int32_t{0};
  };
  m_table.addCandidate = [](int64_t peerId, const char* candidate) {
    state().record(peerText("addCandidate", peerId) + " " + candidate);
    return int32_t{0};
  };
  m_table.closeConnection = [](int64_t peerId) {
    state().record(peerText("closeConnection", peerId));
    return int32_t{0};
  };
  m_table.createRender = [](const NB_RenderConfig* config) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The window is kept apart and is not in the recorded text, which holds only the mode.
    s.lastRenderWindow = config->window;
    s.calls.push_back("createRender mode=" + std::to_string(config->mode));
    return s.renderResult;
  };
  m_table.renderFrame = [](int64_t renderId, NB_VideoFrame*) {
    State& s = state();
    // record must finish before the lock below is taken. The frame itself is ignored; only the
    // renderer's id is written down.
    s.record(peerText("renderFrame", renderId));
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.renderFrameResult;
  };
  m_table.closeRender = [](int64_t renderId) {
    state().record(peerText("closeRender", renderId));
    return int32_t{0};
  };
}

void FakeNimbraLibrary::setConnectionResult(int64_t peerId) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().connectionResult = peerId;
}

void FakeNimbraLibrary::setRenderResult(int64_t renderId) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().renderResult = renderId;
}

void FakeNimbraLibrary::setRenderFrameResult(int32_t result) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().renderFrameResult = result;
}

std::vector<std::string> FakeNimbraLibrary::calls() const {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().calls;
}

std::vector<std::string> FakeNimbraLibrary::takeCalls() {
  std::lock_guard<std::mutex> lock(state().mutex);
  std::vector<std::string> taken;
  // Swapping under one lock means that a call from another thread lands either in this result or
  // in the next one, never in neither.
  taken.swap(state().calls);
  return taken;
}

bool FakeNimbraLibrary::waitForCall(const std::string& call, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state().mutex);
  // The whole text must be equal, not just a part. Calls made before the wait count as well,
  // unless takeCalls has already removed them.
  return state().called.wait_for(lock, timeout, [&] {
    return std::find(state().calls.begin(), state().calls.end(), call) != state().calls.end();
  });
}

int32_t FakeNimbraLibrary::lastPort() const {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().lastPort;
}

uint64_t FakeNimbraLibrary::lastRenderWindow() const {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().lastRenderWindow;
}

// Each call takes the registered pointer under the lock and calls it outside, as a library thread would.
int32_t FakeNimbraLibrary::answer(int64_t peerId, const char* text) const {
  // The callback may call table functions, which lock the same mutex, so invoking it under the
  // lock would hang.
  NB_AnswerCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    callback = state().answer;
  }
  // -100 reports that no callback is registered; otherwise the callback's own result is passed on,
  // so a test can check either.
  return callback != nullptr ? callback(peerId, text) : -100;
}

int32_t FakeNimbraLibrary::candidate(int64_t peerId, const char* text) const {
  NB_IceCandidateCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    callback = state().candidate;
  }
  return callback != nullptr ? callback(peerId, text) : -100;
}

int32_t FakeNimbraLibrary::iceState(int64_t peerId, int32_t iceState) const {
  NB_IceStateCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    callback = state().iceState;
  }
  return callback != nullptr ? callback(peerId, iceState) : -100;
}

int32_t FakeNimbraLibrary::error(int64_t peerId, int32_t error, const char* text) const {
  NB_ErrorCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    callback = state().error;
  }
  return callback != nullptr ? callback(peerId, error, text) : -100;
}

int32_t FakeNimbraLibrary::video(int64_t peerId, NB_VideoFrame* frame) const {
  NB_VideoDataCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    callback = state().video;
  }
  // The frame goes to the callback as it is, so it must stay alive until the callback returns.
  return callback != nullptr ? callback(peerId, frame) : -100;
}

FakeNimbraFrame::FakeNimbraFrame(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format) {
  // Chroma has half the rows, rounded up: height 3 gives 2. With pitch 8 that makes 24 luma bytes
  // and 16 chroma bytes.
  const uint32_t chromaRows = (height + 1) / 2;
  // Bytes past each row's end are 0xEE: a copy that ignores the pitch shows them.
  m_luma.assign(static_cast<size_t>(pitch) * height, 0xEE);
  m_chroma.assign(static_cast<size_t>(pitch) * chromaRows, 0xEE);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // lumaAt stays within 16 to 215 and chroma is 128, so the filler value 0xEE (238) cannot be
      // mistaken for picture data.
      m_luma[static_cast<size_t>(y) * pitch + x] = lumaAt(x);
    }
  }
  // Each chroma row holds a pair of bytes for every two pixels, rounded up: width 5 gives 3 pairs,
  // or 6 bytes.
  const uint32_t chromaBytes = (width + 1) / 2 * 2;
  for (uint32_t y = 0; y < chromaRows; ++y) {
    for (uint32_t x = 0; x < chromaBytes; ++x) {
      m_chroma[static_cast<size_t>(y) * pitch + x] = 128;
    }
  }
  m_texture.desc.width = width;
  m_texture.desc.height = height;
  m_texture.desc.format = format;
  // The records point into this object's own vectors and members. The vectors must not be resized
  // from here on, and a copied object would point into the old one, which is why copying is
  // deleted.
  m_texture.planes[0] = m_luma.data();
  m_texture.planes[1] = m_chroma.data();
  m_texture.pitches[0] = pitch;
  m_texture.pitches[1] = pitch;
  // The context is a plain int that only provides a non-null address.
  m_device.immediateContext = &m_context;
  m_record.device = &m_device;
  m_record.texture = &m_texture;
  m_buffer.width = width;
  m_buffer.height = height;
  m_buffer.textureRecord = &m_record;
  // A reader follows frame, buffer, textureRecord and then texture or device; dropTexture and
  // dropDevice cut the last step.
  m_frame.buffer = &m_buffer;
}
