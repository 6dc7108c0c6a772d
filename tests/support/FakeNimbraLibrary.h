#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "NimbraLibrary.h"

// A scripted real-time media library: records every call in order as a text ("processSdp 7 v=0") and
// lets a test play the library's side by calling back what was registered. The library's calls carry no
// context, so one fake serves the process at a time (made and destroyed by a test's thread).
class FakeNimbraLibrary {
 public:
  FakeNimbraLibrary();
  ~FakeNimbraLibrary() = default;
  FakeNimbraLibrary(const FakeNimbraLibrary&) = delete;
  FakeNimbraLibrary& operator=(const FakeNimbraLibrary&) = delete;

  const NimbraLibrary* table() const { return &m_table; }

  // What the next calls give: the connection and renderer handles, renderFrame's result.
  void setConnectionResult(int64_t peerId);
  void setRenderResult(int64_t renderId);
  void setRenderFrameResult(int32_t result);

  std::vector<std::string> calls() const;
  std::vector<std::string> takeCalls();
  // Waits (real time) until `call` has been made; false after the time-out.
  bool waitForCall(const std::string& call, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  int32_t lastPort() const;
  uint64_t lastRenderWindow() const;

  // The library's side, through the callbacks the wrapper registered (the answer one given to processSdp).
  int32_t answer(int64_t peerId, const char* text) const;
  int32_t candidate(int64_t peerId, const char* text) const;
  int32_t iceState(int64_t peerId, int32_t state) const;
  int32_t error(int64_t peerId, int32_t error, const char* text) const;
  int32_t video(int64_t peerId, NB_VideoFrame* frame) const;

 private:
  struct State;
  static State& state();

  NimbraLibrary m_table;
};

// One NV12 picture as the library hands it over, with every record of the chain. Rows are `pitch` bytes
// apart (at least the width); luma is a horizontal ramp, chroma a constant pair.
class FakeNimbraFrame {
 public:
  FakeNimbraFrame(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format = NB_TEXTURE_FORMAT_NV12);
  FakeNimbraFrame(const FakeNimbraFrame&) = delete;
  FakeNimbraFrame& operator=(const FakeNimbraFrame&) = delete;
  NB_VideoFrame* frame() { return &m_frame; }
  // Breaks the chain where the wrapper must notice it.
  void dropDevice() { m_record.device = nullptr; }
  void dropTexture() { m_record.texture = nullptr; }
  static uint8_t lumaAt(uint32_t x) { return static_cast<uint8_t>(16 + (x * 7) % 200); }

 private:
  std::vector<uint8_t> m_luma;
  std::vector<uint8_t> m_chroma;
  NB_Texture2D m_texture{};
  int m_context = 0;
  NB_Device m_device{};
  NB_TextureRecord m_record{};
  NB_VideoBuffer m_buffer{};
  NB_VideoFrame m_frame{};
};
