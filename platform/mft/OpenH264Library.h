#pragma once
#include <memory>
#include <string>

class ISVCDecoder;

namespace platform::mft {

// libopenh264 opened with dlopen, with the two functions the decoder needs. Shared by the module and
// every decoder made from it, so the code stays mapped until the last decoder is destroyed.
class OpenH264Library {
 public:
  using CreateDecoderFunction = long (*)(ISVCDecoder** decoder);
  using DestroyDecoderFunction = void (*)(ISVCDecoder* decoder);

  // Null when the library or a function is missing; reason then carries the loader's message.
  static std::shared_ptr<OpenH264Library> open(const std::string& name, std::string* reason);
  ~OpenH264Library();
  OpenH264Library(const OpenH264Library&) = delete;
  OpenH264Library& operator=(const OpenH264Library&) = delete;

  CreateDecoderFunction createDecoder() const { return m_createDecoder; }
  DestroyDecoderFunction destroyDecoder() const { return m_destroyDecoder; }

 private:
  OpenH264Library() = default;
  void* m_handle = nullptr;
  CreateDecoderFunction m_createDecoder = nullptr;
  DestroyDecoderFunction m_destroyDecoder = nullptr;
};

}  // namespace platform::mft
