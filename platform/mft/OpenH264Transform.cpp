/*
 * Turns queued H.264 access units into IYUV pictures. processInput only queues; processOutput
 * feeds units to decode, keepPicture records where the decoder left a picture, and deliver copies
 * it out. The pending picture steers the loop: while it is set no decoder call is made, because
 * its planes are still the decoder's memory. The input type must be set before the output type,
 * and a picture of a new size clears the output type until the caller sets it again. An empty
 * sample starts draining, which ends the stream once and then flushes pictures one by one.
 */
#include "OpenH264Transform.h"

#include <wels/codec_api.h>

#include <cstring>
#include <new>
#include <utility>

#include "OpenH264Library.h"
#include "PictureTarget.h"

namespace platform::mft {

namespace {
// States that mean the access unit was not decoded. Missing parameter sets and lost references are
// not among them: a stream joined mid-way decodes from its next key frame on, as a live source should.
constexpr int kFailedStates =
    dsBitstreamError | dsInvalidArgument | dsInitialOptExpected | dsOutOfMemory | dsDstBufNeedExpan;

// Adding 15 and clearing the low four bits rounds up to a multiple of 16: 1366 becomes 1381, then
// 1376, while 1920 stays 1920.
uint32_t alignUp16(uint32_t value) { return (value + 15u) & ~15u; }
}  // namespace

MftStatus OpenH264Transform::create(const std::shared_ptr<OpenH264Library>& library,
                                    std::unique_ptr<DecoderTransform>* transform) {
  ISVCDecoder* decoder = nullptr;
  if (!library || library->createDecoder()(&decoder) != 0 || decoder == nullptr) {
    return MFT_E_FAIL;
  }
  // From here the transform owns the decoder. If the allocation fails no destructor will run, so
  // the decoder has to be destroyed by hand below.
  std::unique_ptr<OpenH264Transform> result(new (std::nothrow) OpenH264Transform(library, decoder));
  if (!result) {
    library->destroyDecoder()(decoder);
    return MFT_E_OUT_OF_MEMORY;
  }
  if (!initializeDecoder(decoder)) {
    return MFT_E_FAIL;  // the destructor destroys the decoder
  }
  *transform = std::move(result);
  return MFT_OK;
}

bool OpenH264Transform::initializeDecoder(ISVCDecoder* decoder) {
  // The library writes warnings to standard error by default; the caller reports failures itself.
  int traceLevel = WELS_LOG_QUIET;
  decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &traceLevel);
  SDecodingParam parameters{};
  // No concealment: a damaged picture is dropped (the stream decoder asks for that), and the consumer
  // keeps the last good one rather than a smeared one.
  parameters.eEcActiveIdc = ERROR_CON_DISABLE;
  parameters.sVideoProperty.size = sizeof(parameters.sVideoProperty);
  parameters.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  return decoder->Initialize(&parameters) == 0;
}

OpenH264Transform::OpenH264Transform(std::shared_ptr<OpenH264Library> library, ISVCDecoder* decoder)
    : m_library(std::move(library)), m_decoder(decoder) {}

// The body runs before the members are destroyed, so m_library still keeps the code of both calls
// mapped. Uninitialize has to come first, as the decoder is gone after the second call.
OpenH264Transform::~OpenH264Transform() {
  if (m_decoder != nullptr) {
    m_decoder->Uninitialize();
    m_library->destroyDecoder()(m_decoder);
  }
}

// Chroma height is rounded up so that an odd last row keeps its colour. For 1366x768 the strides
// are 1376 and 688, and the size is 1376 * 768 + 2 * 688 * 384 = 1585152 bytes.
OpenH264Transform::Layout OpenH264Transform::layoutFor(const FrameSize& size) {
  Layout layout{};
  layout.lumaStride = alignUp16(size.width);
  layout.chromaStride = layout.lumaStride / 2;
  layout.bytes = static_cast<size_t>(layout.lumaStride) * size.height +
                 2 * static_cast<size_t>(layout.chromaStride) * ((size.height + 1) / 2);
  return layout;
}

MftStatus OpenH264Transform::setLowLatencyMode(bool enabled) {
  m_lowLatency = enabled;
  return MFT_OK;
}

MftStatus OpenH264Transform::setInputType(const MediaType& type) {
  if (type.majorType != MajorType::VIDEO || type.subtype != VideoSubtype::H264) {
    return MFT_E_INVALID_TYPE;
  }
  m_inputTypeSet = true;
  return MFT_OK;
}

MftStatus OpenH264Transform::getOutputAvailableType(uint32_t index, MediaType* type) {
  if (type == nullptr) {
    return MFT_E_INVALID_ARGUMENT;
  }
  if (!m_inputTypeSet) {
    return MFT_E_TYPE_NOT_SET;
  }
  if (index > 0) {
    return MFT_E_NO_MORE_TYPES;
  }
  *type = MediaType::video(VideoSubtype::IYUV);
  // Until the first picture has been decoded the size is unknown, so the type goes out without a
  // frame size or stride.
  if (m_announcedSize) {
    type->frameSize = *m_announcedSize;
    type->defaultStride = static_cast<int32_t>(layoutFor(*m_announcedSize).lumaStride);
  }
  return MFT_OK;
}

MftStatus OpenH264Transform::setOutputType(const MediaType& type) {
  if (!m_inputTypeSet) {
    return MFT_E_TYPE_NOT_SET;
  }
  // A type without a frame size is accepted. One with a size must match the announced size, so
  // before the first announcement any size is refused.
  if (type.majorType != MajorType::VIDEO || type.subtype != VideoSubtype::IYUV ||
      (type.frameSize && type.frameSize != m_announcedSize)) {
    return MFT_E_INVALID_TYPE;
  }
  m_outputTypeSet = true;
  return MFT_OK;
}

MftStatus OpenH264Transform::getOutputStreamInfo(OutputStreamInfo* info) {
  if (info == nullptr) {
    return MFT_E_INVALID_ARGUMENT;
  }
  // Zero means that no size is known yet; the caller can ask again after MFT_E_STREAM_CHANGE, when
  // the size has been announced.
  info->sampleSize = m_announcedSize ? layoutFor(*m_announcedSize).bytes : 0;
  return MFT_OK;
}

MftStatus OpenH264Transform::processInput(const MediaSample& sample) {
  if (!m_inputTypeSet || !m_outputTypeSet) {
    return MFT_E_TYPE_NOT_SET;
  }
  const size_t length = sample.buffer ? sample.buffer->currentLength() : 0;
  // A missing or empty buffer is the end-of-stream signal. It takes no queue slot, so it is
  // accepted even when the queue is full.
  if (length == 0) {
    m_draining = true;
    return MFT_OK;
  }
  if (m_inputs.size() >= kMaxQueuedInputs) {
    return MFT_E_NOT_ACCEPTING;
  }
  // decode passes the length to the library as an int, so a larger one could not be represented.
  if (length > static_cast<size_t>(INT32_MAX)) {
    return MFT_E_INVALID_ARGUMENT;
  }
  Input input;
  try {
    // The bytes are copied because decoding happens later, in processOutput, when the caller may
    // have reused its buffer.
    input.bytes.assign(sample.buffer->data(), sample.buffer->data() + length);
    m_inputs.push_back(std::move(input));
  } catch (const std::bad_alloc&) {
    return MFT_E_OUT_OF_MEMORY;
  }
  m_inputs.back().time = sample.time;
  if (m_draining) {
    // New data after the end of a stream: the next stream begins.
    m_draining = false;
    m_endOfStreamSent = false;
  }
  return MFT_OK;
}

MftStatus OpenH264Transform::decode(const uint8_t* data, size_t size, int64_t time) {
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  // The time travels through the decoder with the unit and comes back in uiOutYuvTimeStamp, so a
  // picture released late or out of order still carries its own time.
  info.uiInBsTimeStamp = static_cast<unsigned long long>(time);
  const int length = static_cast<int>(size);
  DECODING_STATE state = m_lowLatency ? m_decoder->DecodeFrameNoDelay(data, length, planes, &info)
                                      : m_decoder->DecodeFrame2(data, length, planes, &info);
  // A picture that came out counts as success even if the state has error bits. Without one, only
  // the states in kFailedStates are errors; otherwise processOutput moves on to the next unit.
  if (keepPicture(planes, info)) {
    return MFT_OK;
  }
  return (state & kFailedStates) != 0 ? MFT_E_DECODE_ERROR : MFT_OK;
}

MftStatus OpenH264Transform::endOfStream() {
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  m_decoder->DecodeFrame2(nullptr, 0, planes, &info);
  keepPicture(planes, info);
  return MFT_OK;
}

MftStatus OpenH264Transform::flush() {
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  m_decoder->FlushFrame(planes, &info);
  keepPicture(planes, info);
  return MFT_OK;
}

bool OpenH264Transform::keepPicture(unsigned char* const* planes, const TagBufferInfo& info) {
  const SSysMEMBuffer& layout = info.UsrData.sSystemBuffer;
  // The strides must cover a full row, with chroma width rounded up, because copyPlanes reads that
  // many bytes: a width of 5 needs 3 chroma bytes. When a check fails m_picture is left as it was.
  if (info.iBufferStatus != 1 || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr ||
      layout.iWidth <= 0 || layout.iHeight <= 0 || layout.iStride[0] < layout.iWidth ||
      layout.iStride[1] < (layout.iWidth + 1) / 2) {
    return false;
  }
  Picture picture;
  for (int plane = 0; plane < 3; ++plane) {
    picture.planes[plane] = planes[plane];
  }
  picture.lumaStride = layout.iStride[0];
  picture.chromaStride = layout.iStride[1];
  picture.size = FrameSize{static_cast<uint32_t>(layout.iWidth), static_cast<uint32_t>(layout.iHeight)};
  picture.time = static_cast<int64_t>(info.uiOutYuvTimeStamp);
  // Only the plane pointers are stored, not the pixels, so the picture has to be delivered before
  // the next decoder call.
  m_picture = picture;
  return true;
}

// Needs m_picture to be set; processOutput calls it only then, and only once the output type is
// set for this size.
MftStatus OpenH264Transform::deliver(MediaSample* sample) {
  const Picture& picture = *m_picture;
  const uint32_t chromaWidth = (picture.size.width + 1) / 2;
  uint8_t* planes[3] = {};
  size_t strides[3] = {};
  // Straight into the caller's picture when it lends one: then this is the picture's only copy.
  const bool inTarget = sample->target != nullptr && sample->target->planesFor(picture.size, planes, strides) &&
                        planes[0] != nullptr && planes[1] != nullptr && planes[2] != nullptr &&
                        strides[0] >= picture.size.width && strides[1] >= chromaWidth && strides[2] >= chromaWidth;
  const Layout layout = layoutFor(picture.size);
  MediaBuffer* buffer = sample->buffer.get();
  if (!inTarget) {
    if (buffer == nullptr || buffer->maxLength() < layout.bytes) {
      return MFT_E_BUFFER_TOO_SMALL;  // the picture stays for the next call
    }
    const size_t lumaBytes = static_cast<size_t>(layout.lumaStride) * picture.size.height;
    const size_t chromaBytes = static_cast<size_t>(layout.chromaStride) * ((picture.size.height + 1) / 2);
    // The three planes lie back to back in the buffer. For 1366x768, U starts at byte 1056768 and
    // V 264192 bytes later, at 1320960.
    planes[0] = buffer->data();
    planes[1] = planes[0] + lumaBytes;
    planes[2] = planes[1] + chromaBytes;
    strides[0] = layout.lumaStride;
    strides[1] = strides[2] = layout.chromaStride;
  }
  const size_t sourceStrides[3] = {static_cast<size_t>(picture.lumaStride), static_cast<size_t>(picture.chromaStride),
                                   static_cast<size_t>(picture.chromaStride)};
  copyPlanes(picture.planes, sourceStrides, planes, strides, picture.size);
  if (buffer != nullptr) {
    // Length 0 tells that the buffer holds no picture when the pixels went to the target.
    buffer->setCurrentLength(inTarget ? 0 : layout.bytes);
  }
  sample->inTarget = inTarget;
  sample->time = picture.time;
  // Dropping the picture only after the copy lets processOutput call the decoder again, which may
  // overwrite these planes.
  m_picture.reset();
  return MFT_OK;
}

void OpenH264Transform::copyPlanes(const uint8_t* const* source, const size_t* sourceStrides, uint8_t* const* target,
                                   const size_t* targetStrides, const FrameSize& size) {
  const uint32_t chromaWidth = (size.width + 1) / 2;
  const uint32_t chromaHeight = (size.height + 1) / 2;
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t rowBytes = plane == 0 ? size.width : chromaWidth;
    const uint32_t rows = plane == 0 ? size.height : chromaHeight;
    // Source and target strides can differ, so rows are copied one at a time. Only visible bytes
    // are written; padding at the end of a target row keeps its old content.
    for (uint32_t row = 0; row < rows; ++row) {
      std::memcpy(target[plane] + row * targetStrides[plane], source[plane] + row * sourceStrides[plane], rowBytes);
    }
  }
}

MftStatus OpenH264Transform::processOutput(MediaSample* sample) {
  if (sample == nullptr) {
    return MFT_E_INVALID_ARGUMENT;
  }
  if (!m_inputTypeSet) {
    return MFT_E_TYPE_NOT_SET;
  }
  for (;;) {
    if (m_picture) {
      // The first picture also lands here, since no size has been announced yet. The picture stays
      // pending, and is delivered by a later call once setOutputType has succeeded.
      if (m_announcedSize != m_picture->size) {
        m_announcedSize = m_picture->size;
        m_outputTypeSet = false;
        return MFT_E_STREAM_CHANGE;
      }
      if (!m_outputTypeSet) {
        return MFT_E_TYPE_NOT_SET;
      }
      return deliver(sample);
    }
    if (!m_inputs.empty()) {
      // The unit leaves the queue before it is decoded, so a unit that fails is not tried again
      // and the next call goes on with the one behind it.
      Input input = std::move(m_inputs.front());
      m_inputs.pop_front();
      MftStatus status = decode(input.bytes.data(), input.bytes.size(), input.time);
      if (status != MFT_OK) {
        return status;
      }
      continue;
    }
    // The end of the stream is handled only after the queue is empty, so units queued before the
    // empty sample are decoded first.
    if (!m_draining) {
      return MFT_E_NEED_MORE_INPUT;
    }
    if (!m_endOfStreamSent) {
      // Completes an access unit the decoder still waits on and marks the end for the flush below.
      m_endOfStreamSent = true;
      endOfStream();
      continue;
    }
    // One flush yields at most one picture, which the next pass announces or delivers. When none
    // comes out the drain is finished, and m_draining stays set until new data arrives.
    flush();
    if (!m_picture) {
      return MFT_E_NEED_MORE_INPUT;
    }
  }
}

}  // namespace platform::mft
