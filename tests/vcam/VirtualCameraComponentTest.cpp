// The virtual camera component on a private PipeWire daemon (no session manager: every consumer is linked
// explicitly), reached through the plug-in's client exactly as the plug-in reaches it.
#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

extern "C" {
#include <libavutil/imgutils.h>
}
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "CameraDevice.h"
#include "IpCameraEngine.h"
#include "SharedVirtualCamera.h"
#include "json/CJSonObject.h"
#include "media/FrameConverter.h"
#include "media/FramePictureWriter.h"
#include "platform/sys/Event.h"
#include "platform/vcam/PictureLayout.h"
#include "platform/window/PngHostImage.h"
#include "support/AvFrames.h"
#include "support/ChildProcess.h"
#include "support/PipeWireConsumer.h"
#include "support/PipeWireDaemon.h"
#include "support/PipeWireLinker.h"
#include "support/TestSupport.h"

using namespace platform::vcam;
using namespace std::chrono_literals;

namespace {

// The one name every lookup goes by: link() finds the camera under it, vcam-capture gets it as its
// target, and the pw-dump reader picks the node out of the dump with it. It has to equal the name
// the component registers, or no consumer could be linked.
constexpr char kCameraNode[] = "vcam-virtual-camera";
// The limit of a single wait, not of a test: a test that waits for streaming, then for pictures,
// then for idle may spend it several times over.
constexpr auto kWait = 10s;

// One daemon for the whole program: the camera node is process-wide and would otherwise outlive its
// daemon between tests.
PipeWireDaemon* privateDaemon(std::string* error) {
  // Static like the instance below: the daemon is started on the first call only, so a start that
  // failed is not tried again, and every later test must still be able to report the first call's
  // error. It is declared first because the initialiser of the instance writes into it.
  static std::string startError;
  static std::unique_ptr<PipeWireDaemon> instance = PipeWireDaemon::start(&startError);
  *error = startError;
  // Null if the start failed. The static keeps ownership until the program ends, so callers borrow
  // the pointer and must not delete it.
  return instance.get();
}

// One pixel format under each name the tests meet it by. The fourcc is the number
// getAcceptableData reports, its characters in little-endian order: 0x32595559 is the bytes 59 55
// 59 32, "YUY2". BGR has no such code here, and the camera is expected to report 0 for it.
struct FormatCase {
  const char* name;  // as vcam-capture and GStreamer spell it
  vcam::PixelFormat format;
  uint32_t fourcc;
  uint32_t spa;
  AVPixelFormat decoded;  // the converter's frames in this format
};
// The order counts: KeepsItsIdentityAndOfferAcrossAConsumer builds the expected offer from this
// list, format by format, and compares it entry by entry with what the node announces. The text of
// the offer in AnUnofferedRequestEndsAtOnceAndSaysWhatTheCameraOffers repeats the same order.
const FormatCase kFormats[] = {
    {"YUY2", vcam::PixelFormat::Yuy2, 0x32595559u, SPA_VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422},
    {"NV12", vcam::PixelFormat::Nv12, 0x3231564Eu, SPA_VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12},
    {"I420", vcam::PixelFormat::I420, 0x30323449u, SPA_VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P},
    {"BGR", vcam::PixelFormat::Bgr24, 0u, SPA_VIDEO_FORMAT_BGR, AV_PIX_FMT_BGR24},
};

struct SizeCase {
  uint32_t width;
  uint32_t height;
};

// A picture that differs in every row and from every other number, so that a shifted, padded, reordered
// or stale copy shows.
std::vector<uint8_t> pattern(const vcam::PictureLayout& layout, int number) {
  // Packed, with no padding between rows, because deliverFrame takes exactly this many bytes and
  // the consumers hand back pictures of the same length.
  std::vector<uint8_t> bytes(layout.packedSize());
  const size_t row = layout.rowBytes();
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The row term is needed because a row length can be a multiple of 256: YUY2 at 640 pixels has
    // rows of 1280 bytes, 1280 * 7 is 0 modulo 256, and without the 13 every row would be the
    // same. With it row 0 starts at 1 and row 1 at 14. The factor 61 is odd, so the numbers 0 to
    // 255 all shift the bytes differently; the longest test uses 200 of them.
    bytes[i] = static_cast<uint8_t>(i * 7 + (i / row) * 13 + static_cast<size_t>(number) * 61 + 1);
  }
  return bytes;
}

std::vector<uint8_t> blackPicture(const vcam::PictureLayout& layout) {
  // Sized for the default stride, yet compared with packed pictures. The two agree as long as the
  // default stride adds no padding, which holds for the sizes used here: I420 at 848x480 takes
  // 610560 bytes either way. At an odd width such as 641 the lengths would differ and the
  // comparison could never succeed.
  std::vector<uint8_t> bytes(layout.bufferSize(layout.defaultStride()));
  vcam::fillBlackPicture(layout, bytes.data(), bytes.size(), layout.defaultStride());
  return bytes;
}

// vcam-capture as a consumer of the camera, writing every frame to descriptor 3.
std::vector<std::string> captureToolArgv(const std::string& nodeName, const std::string& format,
                                         const std::string& size) {
  // Pictures go to descriptor 3 so that standard output carries only the tool's JSON lines. A
  // caller sets pipeData to read the first and pipeStdout to read the second.
  return {std::string(VC_BIN_DIR) + "/vcam-capture",
          "--target",
          kCameraNode,
          "--node-name",
          nodeName,
          "--format",
          format,
          "--size",
          size,
          "--raw",
          "/dev/fd/3"};
}

// Base of every fixture here. Each test gets its own linker, client and event on the shared
// daemon, and must find the camera idle and leave it idle, since the node itself lives on from
// test to test.
class VirtualCameraOnDaemon : public testing::Test {
 protected:
  // The daemon comes first because the linker and the camera are its clients. A failed ASSERT
  // leaves SetUp early; GoogleTest then skips the test body but still runs TearDown, which
  // therefore has to cope with a camera that was never created.
  void SetUp() override {
    std::string error;
    m_daemon = privateDaemon(&error);
    ASSERT_NE(m_daemon, nullptr) << error;
    m_linker = PipeWireLinker::connect(&error);
    ASSERT_NE(m_linker, nullptr) << error;
    m_camera = CameraDevice::create();
    ASSERT_NE(m_camera, nullptr);
    m_event = platform::Event::create();
    // The watch is given a bare pointer to the event, so the event has to stay alive for as long
    // as the watch runs.
    ASSERT_TRUE(m_camera->startWatchStateChange(m_event.get()));
    ASSERT_EQ(state(), kVcamStateIdle) << "a consumer of an earlier test is still linked";
  }

  void TearDown() override {
    if (m_camera) {
      // Members are destroyed in reverse order, so m_event goes before m_camera. Ending the watch
      // here means the camera has no watch on the event by the time it is destroyed.
      m_camera->stopWatchStateChange();
    }
  }

  uint32_t state() const {
    // 99 is no state the tests wait for, so a read that succeeds without filling the value shows
    // up in the messages. A read that fails gives 0 instead.
    uint32_t value = 99;
    return m_camera->get(VCAM_PROP_STATE, &value, sizeof(value)) < 0 ? 0 : value;
  }

  // Waits on the event until the camera reads `wanted`; false (after the time-out) if it never does or the
  // event never fired.
  bool waitForState(uint32_t wanted, bool* fired) {
    // Fixed once before the loop, so that events which bring the wrong state use up the same time
    // instead of starting the wait anew.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    *fired = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (m_event->wait(deadline - std::chrono::steady_clock::now())) {
        *fired = true;
      }
      // Being in the wanted state is not enough: the event must have fired too, which makes each
      // call a check of the notification as well. A firing may also announce a state on the way to
      // the wanted one, and then the loop goes on. Callers that must not count an earlier firing
      // reset the event before they cause the change.
      if (*fired && state() == wanted) {
        return true;
      }
    }
    return false;
  }

  void link(const std::string& consumer) {
    std::string error;
    // A failed ASSERT returns from this helper only, not from the test that called it. The caller
    // goes on and then fails in waitForState, because an unlinked camera does not reach streaming.
    ASSERT_TRUE(m_linker->link(kCameraNode, consumer, kWait, &error)) << error;
  }

  // Borrowed from privateDaemon, which owns it for the whole program.
  PipeWireDaemon* m_daemon = nullptr;
  std::unique_ptr<PipeWireLinker> m_linker;
  std::unique_ptr<CameraDevice> m_camera;
  std::shared_ptr<platform::Event> m_event;
};

// ---- A consumer program negotiates each format and size and receives the pictures as written.

enum class ConsumerProgram { VcamCapture, PipeWireSrc };

struct NegotiationCase {
  ConsumerProgram program;
  FormatCase format;
  SizeCase size;
};

// Runs the same negotiation and byte comparison through two unrelated consumers, the project's own
// tool and GStreamer's pipewiresrc, so that a mistake shared by the camera and the tool would
// still show in the other.
class ConsumerNegotiation : public VirtualCameraOnDaemon, public testing::WithParamInterface<NegotiationCase> {
 protected:
  std::unique_ptr<ChildProcess> spawnConsumer(const std::string& nodeName) {
    const NegotiationCase& c = GetParam();
    const std::string size = std::to_string(c.size.width) + "x" + std::to_string(c.size.height);
    ChildProcess::Options options;
    // Points the child at the private daemon, where the camera node lives, instead of at the one
    // of the desktop session.
    options.environment = m_daemon->environment();
    options.pipeData = true;
    if (c.program == ConsumerProgram::VcamCapture) {
      options.pipeStdout = true;
      options.argv = captureToolArgv(nodeName, c.format.name, size);
    } else {
      // The node.name set here is what link() looks for. The caps after pipewiresrc leave it one
      // format and size to agree on, and sync=false has fdsink write each picture as it comes
      // instead of holding it for the clock.
      options.argv = {"gst-launch-1.0",
                      "-q",
                      "pipewiresrc",
                      "stream-properties=\"props,node.name=" + nodeName + "\"",
                      "!",
                      std::string("video/x-raw,format=") + c.format.name + ",width=" + std::to_string(c.size.width) +
                          ",height=" + std::to_string(c.size.height),
                      "!",
                      "fdsink",
                      "fd=3",
                      "sync=false"};
    }
    std::string error;
    auto child = ChildProcess::spawn(options, &error);
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns nothing. The
    // null child goes back to the test, which stops on it.
    EXPECT_NE(child, nullptr) << error;
    return child;
  }

  // Reads whole pictures from the consumer until `wanted` comes. Anything before it must be the
  // placeholder or a picture written earlier: never a torn, shifted or foreign one.
  ::testing::AssertionResult receive(ChildProcess& consumer, const std::vector<uint8_t>& wanted,
                                     const std::vector<std::vector<uint8_t>>& allowedBefore) {
    // The pipe has no marks between pictures, so each read takes exactly one packed picture. A
    // consumer that wrote a single byte too many or too few would shift everything after it, and
    // the next comparison would fail.
    std::vector<uint8_t> got(wanted.size());
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (int read = 0; std::chrono::steady_clock::now() < deadline; ++read) {
      // Each read may only use what is left of the common deadline, so a consumer that keeps
      // repeating earlier pictures cannot stretch the wait without end.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!consumer.readData(got.data(), got.size(), left)) {
        return ::testing::AssertionFailure() << "the consumer gave no more pictures after " << read;
      }
      if (got == wanted) {
        return ::testing::AssertionSuccess();
      }
      bool known = false;
      for (const auto& earlier : allowedBefore) {
        known = known || got == earlier;
      }
      if (!known) {
        // Looks for the first differing byte for the message. Both vectors have the same length
        // and are known to differ, so the search stops inside them.
        size_t first = 0;
        while (first < got.size() && got[first] == wanted[first]) {
          ++first;
        }
        return ::testing::AssertionFailure() << "picture " << read << " is neither the one written nor an earlier one"
                                             << " (first difference to the written one at byte " << first << ")";
      }
    }
    return ::testing::AssertionFailure() << "time-out";
  }
};

TEST_P(ConsumerNegotiation, StreamsThatFormatAndDeliversTheWrittenBytes) {
  const NegotiationCase& c = GetParam();
  const std::string consumerNode = "consumer-" + std::string(c.format.name);
  // The consumer has to run before link() is called, because the linker waits for a node of that
  // name to appear on the daemon.
  auto consumer = spawnConsumer(consumerNode);
  ASSERT_NE(consumer, nullptr);
  link(consumerNode);

  bool fired = false;
  ASSERT_TRUE(waitForState(kVcamStateStreaming, &fired)) << "state " << state();
  EXPECT_TRUE(fired);
  CameraAcceptableData acceptable;
  // Once the camera streams, this reports what the consumer negotiated, which is how a writer
  // learns the size and format its pictures must have.
  ASSERT_EQ(m_camera->getAcceptableData(&acceptable), kOk);
  EXPECT_EQ(acceptable.width, c.size.width);
  EXPECT_EQ(acceptable.height, c.size.height);
  EXPECT_EQ(acceptable.fourcc, c.format.fourcc);
  if (c.program == ConsumerProgram::VcamCapture) {
    // The tool prints this line when the format is agreed. It is read before the pictures and
    // matched whole, so a change of key order or spacing in the tool fails here.
    const auto line = consumer->readLine(kWait);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "{\"event\":\"format\",\"format\":\"" + std::string(c.format.name) + "\",\"width\":" +
                         std::to_string(c.size.width) + ",\"height\":" + std::to_string(c.size.height) + "}");
  }

  const auto layout = vcam::PictureLayout::make(c.format.format, c.size.width, c.size.height);
  ASSERT_TRUE(layout.has_value());
  // Everything that may still legitimately arrive: first the black placeholder, then each picture
  // already written, since the keep-alive may repeat the previous one just before the new one gets
  // through.
  std::vector<std::vector<uint8_t>> sent = {blackPicture(*layout)};
  for (int number = 1; number <= 3; ++number) {
    std::vector<uint8_t> picture = pattern(*layout, number);
    ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
    ASSERT_TRUE(receive(*consumer, picture, sent)) << "picture " << number;
    // Only now, after receive() has compared against it, may the picture be moved away. It joins
    // the allowed ones for the next round.
    sent.push_back(std::move(picture));
  }
  // The same bytes as a decoded frame, written by the decoder's writer straight into the buffer the camera
  // lends at the consumer's strides, with no packed copy in between.
  std::vector<uint8_t> picture = pattern(*layout, 4);
  AvFramePtr frame(av_frame_alloc());
  ASSERT_TRUE(frame);
  frame->format = c.format.decoded;
  frame->width = static_cast<int>(c.size.width);
  frame->height = static_cast<int>(c.size.height);
  // Makes the frame's plane pointers and line sizes refer to the bytes of the vector, with
  // alignment 1 and without a copy. The frame owns none of them, so the vector has to outlive both
  // the frame and the writer made from it. The call returns a size on success and a negative
  // number on error.
  ASSERT_GE(av_image_fill_arrays(frame->data, frame->linesize, picture.data(),
                                 static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, 1),
            0);
  FramePictureWriter writer(*frame);
  ASSERT_EQ(m_camera->deliverPicture(writer), kOk);
  ASSERT_TRUE(receive(*consumer, picture, sent)) << "the lent picture";

  // Forgets the firing that announced streaming. Without this the wait for idle below could be
  // satisfied by the old event and would no longer prove that the consumer's leaving was
  // announced.
  m_event->reset();
  if (c.program == ConsumerProgram::VcamCapture) {
    ASSERT_TRUE(consumer->signal(SIGTERM));
    // It may be writing a picture into the pipe: read until it closes it.
    std::vector<uint8_t> rest(layout->packedSize());
    while (consumer->readData(rest.data(), rest.size(), kWait)) {
    }
    std::optional<std::string> summary;
    // The loop runs until the tool closes its output and keeps the last line, which is the
    // summary; whatever came before it is dropped.
    while (auto line = consumer->readLine(kWait)) {
      summary = line;
    }
    ASSERT_TRUE(summary.has_value());
    EXPECT_NE(summary->find("\"event\":\"summary\""), std::string::npos) << *summary;
    EXPECT_NE(summary->find("\"format\":\"" + std::string(c.format.name) + "\""), std::string::npos) << *summary;
    EXPECT_NE(summary->find("\"ended\":\"signal\""), std::string::npos) << *summary;
    // Checks that the text is absent: the tool must have counted at least one picture. The comma
    // in the search keeps the match to a count of exactly zero.
    EXPECT_EQ(summary->find("\"frames\":0,"), std::string::npos) << *summary;
    const auto status = consumer->wait(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  } else {
    consumer->stop();
  }
  ASSERT_TRUE(waitForState(kVcamStateIdle, &fired)) << "state " << state();
  EXPECT_TRUE(fired);
  // With the last consumer gone there is no agreed format left to report, so the query has to fail
  // again instead of returning the old values.
  EXPECT_LT(m_camera->getAcceptableData(&acceptable), 0);
}

std::vector<NegotiationCase> negotiationCases() {
  std::vector<NegotiationCase> cases;
  // Two programs, four formats and four sizes make 32 cases, each of which starts and ends a
  // consumer process of its own.
  for (const ConsumerProgram program : {ConsumerProgram::VcamCapture, ConsumerProgram::PipeWireSrc}) {
    for (const FormatCase& format : kFormats) {
      // Sizes of both aspects, and one whose I420 chroma rows are not a multiple of 8 bytes.
      for (const SizeCase size : {SizeCase{640, 360}, SizeCase{1280, 720}, SizeCase{800, 600}, SizeCase{848, 480}}) {
        cases.push_back({program, format, size});
      }
    }
  }
  return cases;
}

// GoogleTest wants parameter names to be unique and made of plain letters, digits and underscores,
// so the parts are joined like VcamCapture_YUY2_640x360. Such a name can be given to the test
// filter to run one case alone.
INSTANTIATE_TEST_SUITE_P(Consumers, ConsumerNegotiation, testing::ValuesIn(negotiationCases()), [](const auto& info) {
  const NegotiationCase& c = info.param;
  return std::string(c.program == ConsumerProgram::VcamCapture ? "VcamCapture_" : "PipeWireSrc_") + c.format.name +
         "_" + std::to_string(c.size.width) + "x" + std::to_string(c.size.height);
});

// ---- vcam-capture reads and reports the format PipeWire agreed, not the one it asked for.

class CaptureToolFormat : public VirtualCameraOnDaemon {
 protected:
  // Starts the tool with its pictures, its JSON lines and its error output kept apart. The error
  // file is named after the node, so two captures in one test need different node names.
  std::unique_ptr<ChildProcess> spawnCapture(const std::string& nodeName, const char* format, const char* size,
                                             const std::vector<std::string>& extra = {}) {
    ChildProcess::Options options;
    options.environment = m_daemon->environment();
    options.pipeData = true;
    options.pipeStdout = true;
    options.stderrPath = m_dir.path() + "/" + nodeName + ".err";
    options.argv = captureToolArgv(nodeName, format, size);
    // Appended after the common arguments, for options such as a run time that only one test
    // needs.
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    std::string error;
    auto child = ChildProcess::spawn(options, &error);
    EXPECT_NE(child, nullptr) << error;
    return child;
  }

  std::string errorsOf(const std::string& nodeName) const {
    // Complete only once the tool has ended, so tests wait for the process before they read it. A
    // file that cannot be opened reads as an empty string.
    std::ifstream in(m_dir.path() + "/" + nodeName + ".err");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempDir m_dir;
};

TEST_F(CaptureToolFormat, ASecondConsumerReadsTheFormatTheCameraAlreadyStreams) {
  auto first = spawnCapture("capture-first", "YUY2", "640x360");
  ASSERT_NE(first, nullptr);
  link("capture-first");
  bool fired = false;
  ASSERT_TRUE(waitForState(kVcamStateStreaming, &fired));
  // readLine returns an optional, so this one comparison also covers the time-out: no value is
  // unequal to any text.
  ASSERT_EQ(first->readLine(kWait), R"({"event":"format","format":"YUY2","width":640,"height":360})");

  // Asked for NV12 720p, linked to the running YUY2 640x360 stream: that is what it reports and reads.
  auto second = spawnCapture("capture-second", "NV12", "1280x720");
  ASSERT_NE(second, nullptr);
  link("capture-second");
  ASSERT_EQ(second->readLine(kWait), R"({"event":"format","format":"YUY2","width":640,"height":360})");
  const auto layout = vcam::PictureLayout::make(vcam::PixelFormat::Yuy2, 640, 360);
  ASSERT_TRUE(layout.has_value());
  const std::vector<uint8_t> picture = pattern(*layout, 5);
  // Spells the size out as 640 * 360 * 2 = 460800 bytes. The reads below take pictures of this
  // length, and at the NV12 720p that was asked for they would be 1382400 bytes.
  ASSERT_EQ(picture.size(), size_t{640} * 360 * 2);
  std::vector<uint8_t> got(picture.size());
  bool arrived = false;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    // Delivered anew in every round because the first pictures the second consumer reads may be
    // the placeholder from before. Each round writes one picture and reads one until the wanted
    // one shows up.
    ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
    ASSERT_TRUE(second->readData(got.data(), got.size(), kWait));
    arrived = got == picture;
  }
  EXPECT_TRUE(arrived);
  ASSERT_TRUE(second->signal(SIGTERM));
  while (second->readData(got.data(), got.size(), kWait)) {
  }
  std::optional<std::string> summary;
  while (auto line = second->readLine(kWait)) {
    summary = line;
  }
  ASSERT_TRUE(summary.has_value());
  // The stride belongs to the agreed format as well: 640 pixels of two bytes each are 1280.
  EXPECT_NE(summary->find(R"("format":"YUY2","width":640,"height":360,"stride":1280,)"), std::string::npos) << *summary;
  first->stop();
  second->stop();
  // Idle is reached only after both consumers are gone, which is why the two are stopped before
  // this wait.
  ASSERT_TRUE(waitForState(kVcamStateIdle, &fired));
}

TEST_F(CaptureToolFormat, NoFormatAgreedEndsWithExitTwoAndSaysSo) {
  // An offered format, but nobody links it: the run time passes without a format.
  auto capture = spawnCapture("capture-unlinked", "YUY2", "640x360", {"--seconds", "1"});
  ASSERT_NE(capture, nullptr);
  std::optional<std::string> summary;
  while (auto line = capture->readLine(kWait)) {
    summary = line;
  }
  ASSERT_TRUE(summary.has_value());
  EXPECT_NE(summary->find(R"("frames":0,)"), std::string::npos) << *summary;
  EXPECT_NE(summary->find(R"("ended":"timeout")"), std::string::npos) << *summary;
  const std::optional<int> status = capture->wait(kWait);
  ASSERT_TRUE(status.has_value());
  // Status 2 tells a script that no picture could be had, as opposed to the 0 of a capture that
  // was ended by a signal after streaming.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << *status;
  EXPECT_NE(errorsOf("capture-unlinked").find("vcam-capture: no format agreed with the camera for YUY2 640x360"),
            std::string::npos)
      << errorsOf("capture-unlinked");
}

// A request that no entry of the camera's offer takes ends at once, long before its time-out, with one
// line that says what the camera offers. The second camera is GStreamer's, offering NV12 320x240 alone.
TEST_F(CaptureToolFormat, AnUnofferedRequestEndsAtOnceAndSaysWhatTheCameraOffers) {
  constexpr char kOtherCamera[] = "other-camera";
  ChildProcess::Options cameraOptions;
  cameraOptions.environment = m_daemon->environment();
  // mode=provide turns pipewiresink into a camera that others connect to, and the stream
  // properties give it the class and the name that the tool is told to look for. The caps fix its
  // offer to a single entry.
  cameraOptions.argv = {
      "gst-launch-1.0",
      "-q",
      "videotestsrc",
      "is-live=true",
      "!",
      "video/x-raw,format=NV12,width=320,height=240,framerate=30/1",
      "!",
      "pipewiresink",
      "mode=provide",
      std::string("stream-properties=\"props,media.class=Video/Source,node.name=") + kOtherCamera + "\""};
  std::string error;
  auto otherCamera = ChildProcess::spawn(cameraOptions, &error);
  ASSERT_NE(otherCamera, nullptr) << error;

  // Written out in full, in the order of kFormats and kOfferedSizes. A format or size added to the
  // offer has to be added here too.
  const std::string ours =
      "YUY2/NV12/I420/BGR at 1280x720, 1920x1080, 960x540, 848x480, 640x480, 640x360, 320x240, 800x600, 1024x768";
  struct Case {
    const char* camera;
    const char* format;
    const char* size;
    std::string says;
  };
  // Each case is a near miss: an offered size turned on its side, an offered size with one row
  // more, the right size in the wrong format, and the right format in the wrong size. A check of
  // only one of the two properties would let some of them through.
  const Case cases[] = {
      {kCameraNode, "YUY2", "720x1280",
       std::string(kCameraNode) + " does not offer YUY2 720x1280; the camera offers " + ours},
      {kCameraNode, "I420", "1280x721",
       std::string(kCameraNode) + " does not offer I420 1280x721; the camera offers " + ours},
      {kOtherCamera, "YUY2", "320x240", "other-camera does not offer YUY2 320x240; the camera offers NV12 at 320x240"},
      {kOtherCamera, "NV12", "640x480", "other-camera does not offer NV12 640x480; the camera offers NV12 at 320x240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " " + c.format + " " + c.size);
    // Made from format and size so that each case has its own node name and its own error file; no
    // two cases share both.
    const std::string node = std::string("capture-unoffered-") + c.format + "-" + c.size;
    ChildProcess::Options options;
    options.environment = m_daemon->environment();
    options.pipeStdout = true;
    options.stderrPath = m_dir.path() + "/" + node + ".err";
    options.argv = {std::string(VC_BIN_DIR) + "/vcam-capture",
                    "--target",
                    c.camera,
                    "--node-name",
                    node,
                    "--format",
                    c.format,
                    "--size",
                    c.size,
                    "--timeout",
                    "60"};
    // Taken before the spawn and compared after the exit, so the measured time covers the whole
    // life of the process. The tool is given 60 seconds, the test allows 20: a tool that merely
    // ran into its own time-out could not pass.
    const auto started = std::chrono::steady_clock::now();
    auto capture = ChildProcess::spawn(options, &error);
    ASSERT_NE(capture, nullptr) << error;
    std::optional<std::string> summary;
    while (auto line = capture->readLine(20s)) {
      summary = line;
    }
    const std::optional<int> status = capture->wait(kWait);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(summary.has_value());
    EXPECT_NE(summary->find(R"("ended":"unoffered")"), std::string::npos) << *summary;
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << *status;
    EXPECT_LT(took, 20s) << "it waited for the camera instead of reading its offer";
    // Compares the whole file, not a part of it: one line and nothing else may be printed on the
    // error output.
    EXPECT_EQ(errorsOf(node), "vcam-capture: " + c.says + "\n");
  }
  otherCamera->stop();
}

// ---- What an application shows: vcam-capture's PNG of a picture of four coloured quarters.

struct Rgb {
  uint8_t r, g, b;
};
// Top left red, top right green, bottom left blue, bottom right white: a flip, a mirror or swapped
// channels each change a quarter.
constexpr Rgb kQuarters[2][2] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 255}}};

// Video-range BT.601, what consumers assume for untagged camera video.
void toYuv(const Rgb& c, uint8_t* y, uint8_t* u, uint8_t* v) {
  *y = static_cast<uint8_t>(16 + (66 * c.r + 129 * c.g + 25 * c.b + 128) / 256);
  *u = static_cast<uint8_t>(128 + (-38 * c.r - 74 * c.g + 112 * c.b + 128) / 256);
  *v = static_cast<uint8_t>(128 + (112 * c.r - 94 * c.g - 18 * c.b + 128) / 256);
}

// Fills a packed picture pixel by pixel from kQuarters, independently of the converter, so that an
// error there cannot cancel out here. Halving the sides for the chroma planes is exact only if
// both are even, as with the 640x360 the test asks for.
std::vector<uint8_t> quartersPicture(const vcam::PictureLayout& layout) {
  std::vector<uint8_t> bytes(layout.packedSize());
  const uint32_t w = layout.width;
  const uint32_t h = layout.height;
  // Each comparison gives 0 or 1 and so serves as an index: row 0 is the upper half, column 0 the
  // left one.
  auto colour = [&](uint32_t x, uint32_t y) { return kQuarters[y >= h / 2][x >= w / 2]; };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      uint8_t luma, cb, cr;
      toYuv(c, &luma, &cb, &cr);
      switch (layout.format) {
        case vcam::PixelFormat::Bgr24: {
          // Three bytes a pixel, blue first, the reverse of the order in Rgb.
          uint8_t* out = &bytes[(size_t{y} * w + x) * 3];
          out[0] = c.b;
          out[1] = c.g;
          out[2] = c.r;
          break;
        }
        case vcam::PixelFormat::Yuy2: {
          // Two pixels share four bytes: luma, Cb, luma, Cr. For x = 5 the group starts at byte 8
          // of the row, the luma goes to byte 10, and the chroma to bytes 9 and 11. Both pixels of
          // a group write the same chroma, since the quarters meet at an even column.
          uint8_t* pair = &bytes[size_t{y} * layout.rowBytes() + size_t{x / 2} * 4];
          pair[size_t{x % 2} * 2] = luma;
          pair[1] = cb;
          pair[3] = cr;
          break;
        }
        case vcam::PixelFormat::Nv12: {
          bytes[size_t{y} * w + x] = luma;
          // The chroma plane follows the luma and holds one Cb, Cr pair for each 2x2 block. In a
          // 640x360 picture the pixel (5, 3) lands at 230400 + 1 * 640 + 4 = 231044. All four
          // pixels of a block write the same pair.
          uint8_t* chroma = &bytes[size_t{w} * h + size_t{y / 2} * w + size_t{x / 2} * 2];
          chroma[0] = cb;
          chroma[1] = cr;
          break;
        }
        case vcam::PixelFormat::I420: {
          bytes[size_t{y} * w + x] = luma;
          const size_t quarter = size_t{w / 2} * (h / 2);
          // Cb and Cr have a plane each, of w / 2 by h / 2 bytes, the second directly after the
          // first. In a 640x360 picture the pixel (5, 3) has its Cb at 230400 + 320 + 2 = 230722
          // and its Cr 57600 bytes further on, at 288322.
          const size_t at = size_t{w} * h + size_t{y / 2} * (w / 2) + x / 2;
          bytes[at] = cb;
          bytes[at + quarter] = cr;
          break;
        }
      }
    }
  }
  return bytes;
}

// One case for each entry of kFormats, all at 640x360. It checks the PNG the tool saves, not only
// the raw bytes, and so covers the tool's own conversion to RGB.
class CapturedPicture : public VirtualCameraOnDaemon, public testing::WithParamInterface<FormatCase> {};

TEST_P(CapturedPicture, LooksAsWrittenRightSideUpAndInItsColours) {
  const FormatCase& format = GetParam();
  const auto layout = vcam::PictureLayout::make(format.format, 640, 360);
  ASSERT_TRUE(layout.has_value());
  TempDir folder;
  const std::string png = folder.path() + "/last.png";
  ChildProcess::Options options;
  options.environment = m_daemon->environment();
  options.pipeStdout = true;
  options.pipeData = true;
  options.argv = {std::string(VC_BIN_DIR) + "/vcam-capture",
                  "--node-name",
                  "png-consumer",
                  "--format",
                  format.name,
                  "--size",
                  "640x360",
                  "--raw",
                  "/dev/fd/3",
                  "--png",
                  png};
  std::string error;
  auto consumer = ChildProcess::spawn(options, &error);
  ASSERT_NE(consumer, nullptr) << error;
  link("png-consumer");
  bool fired = false;
  ASSERT_TRUE(waitForState(kVcamStateStreaming, &fired));

  const std::vector<uint8_t> picture = quartersPicture(*layout);
  ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
  // Once the picture came out, every later one is it again (the keep-alive repeats it).
  std::vector<uint8_t> got(picture.size());
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  bool seen = false;
  // Reads past any black placeholder. The signal may be sent only after the written picture was
  // seen, or the PNG could show an earlier one.
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(consumer->readData(got.data(), got.size(), kWait));
    seen = got == picture;
  }
  ASSERT_TRUE(seen);
  ASSERT_TRUE(consumer->signal(SIGTERM));
  while (consumer->readData(got.data(), got.size(), kWait)) {
  }
  ASSERT_TRUE(consumer->wait(kWait).has_value());
  ASSERT_TRUE(waitForState(kVcamStateIdle, &fired));

  // Loaded after the process has ended, when nothing writes to the file any more.
  auto image = platform::PngHostImage::load(png, &error);
  ASSERT_NE(image, nullptr) << error;
  ASSERT_EQ(image->width(), 640);
  ASSERT_EQ(image->height(), 360);
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 2; ++column) {
      // The middle of each quarter: columns 160 and 480, rows 90 and 270. That is far from the
      // edges, where subsampled chroma mixes neighbouring colours.
      const int x = 160 + column * 320;
      const int y = 90 + row * 180;
      const uint8_t* bgra = image->pixels() + (static_cast<size_t>(y) * 640 + x) * 4;
      const Rgb& wanted = kQuarters[row][column];
      // The trip through 8-bit video-range YUV is not exact. Pure red becomes luma 82, Cb 91, Cr
      // 240, and that turns back into a blue of about 2 instead of 0; the margin of 4 leaves room
      // for such rounding, but not for swapped channels.
      EXPECT_NEAR(bgra[2], wanted.r, 4) << "quarter " << row << "," << column;
      EXPECT_NEAR(bgra[1], wanted.g, 4) << "quarter " << row << "," << column;
      EXPECT_NEAR(bgra[0], wanted.b, 4) << "quarter " << row << "," << column;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CapturedPicture, testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Every offered format and size through a consumer that honours the announced colorimetry:
// GStreamer's pipewiresrc turned into RGB by videoconvert. The picture is the converter's output for the
// phone's usual 640x360 picture of four 75% bars, so the colours the converter writes, the format the
// camera announces and the bars that padding adds are checked together.

struct OfferedSize {
  uint32_t width;
  uint32_t height;
};
// In the order the camera announces them, the first being its default. The test of the node's
// identity compares this order, and four formats times these nine sizes give the 36 cases of
// AnnouncedColours.
const OfferedSize kOfferedSizes[] = {{1280, 720}, {1920, 1080}, {960, 540}, {848, 480}, {640, 480},
                                     {640, 360},  {320, 240},   {800, 600}, {1024, 768}};

// Red, green, blue and grey at 75%, left to right.
constexpr Rgb kBars[4] = {{191, 0, 0}, {0, 191, 0}, {0, 0, 191}, {191, 191, 191}};

struct ColourCase {
  FormatCase format;
  OfferedSize size;
};

class AnnouncedColours : public VirtualCameraOnDaemon, public testing::WithParamInterface<ColourCase> {
 protected:
  // The source picture for the converter, made without it. Returns null if the frame could not be
  // allocated.
  static AvFramePtr barsSource() {
    AvFramePtr frame = makeAvFrame(640, 360, AV_PIX_FMT_YUV420P);
    if (!frame) {
      return nullptr;
    }
    for (int y = 0; y < 360; ++y) {
      for (int x = 0; x < 640; ++x) {
        uint8_t luma, cb, cr;
        // 640 columns in four bars of 160 each: x = 159 is still bar 0 and x = 160 is bar 1.
        toYuv(kBars[x / 160], &luma, &cb, &cr);
        frame->data[0][y * frame->linesize[0] + x] = luma;
        // One chroma sample for each 2x2 block, taken from its upper left pixel. The bars meet at
        // even columns, so no block spans two colours. Rows are addressed through linesize, since
        // the frame may pad them.
        if (x % 2 == 0 && y % 2 == 0) {
          frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = cb;
          frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = cr;
        }
      }
    }
    return frame;
  }
};

TEST_P(AnnouncedColours, ConsumerSeesTheBarsInTheirColoursWherePaddingPutThem) {
  const ColourCase& c = GetParam();
  const int width = static_cast<int>(c.size.width);
  const int height = static_cast<int>(c.size.height);
  AvFramePtr source = barsSource();
  ASSERT_TRUE(source);
  // Asks the engine's own mapping for the output format, so the test converts to the same format
  // as the plug-in does for this fourcc, BGR's 0 included.
  const int ffmpegFormat = IpCameraEngine::pixelFormatFromFourcc(c.format.fourcc);
  auto converter = FrameConverter::build(640, 360, AV_PIX_FMT_YUV420P, std::nullopt, width, height, ffmpegFormat);
  ASSERT_TRUE(converter->inited());
  AvFramePtr converted(av_frame_alloc());
  ASSERT_EQ(converter->convert(*source, *converted), 0);
  const int packedSize = av_image_get_buffer_size(static_cast<AVPixelFormat>(ffmpegFormat), width, height, 1);
  std::vector<uint8_t> packed(static_cast<size_t>(packedSize));
  // The converter's rows may be padded, while deliverFrame refuses any length but the packed one.
  // Copying with alignment 1 takes the padding out.
  ASSERT_GT(av_image_copy_to_buffer(packed.data(), packedSize, converted->data, converted->linesize,
                                    static_cast<AVPixelFormat>(ffmpegFormat), width, height, 1),
            0);

  const std::string nodeName = "colour-consumer";
  ChildProcess::Options options;
  options.environment = m_daemon->environment();
  options.pipeData = true;
  options.argv = {"gst-launch-1.0", "-q", "pipewiresrc", "stream-properties=\"props,node.name=" + nodeName + "\"", "!",
                  // What the camera announces: GStreamer's pipewiresrc does not pass it on and would read HD
                  // sizes as BT.709 unless told.
                  std::string("video/x-raw,format=") + c.format.name + ",width=" + std::to_string(width) +
                      ",height=" + std::to_string(height) +
                      (c.format.format == vcam::PixelFormat::Bgr24 ? "" : ",colorimetry=bt601"),
                  "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "fdsink", "fd=3", "sync=false"};
  std::string error;
  auto consumer = ChildProcess::spawn(options, &error);
  ASSERT_NE(consumer, nullptr) << error;
  link(nodeName);
  bool fired = false;
  ASSERT_TRUE(waitForState(kVcamStateStreaming, &fired)) << "state " << state();
  ASSERT_EQ(m_camera->deliverFrame(packed.data(), static_cast<uint32_t>(packed.size())), kOk);

  // The 16:9 picture fills 16:9 sizes and is letterboxed in the others (848x480 keeps bars of 2 rows).
  const int pictureHeight = std::min(height, width * 9 / 16);
  // Half of the rows that the 16:9 picture leaves free. At 640x480 the picture is 360 rows high
  // and each bar 60; at 1280x720 nothing is left and the height is 0.
  const int barHeight = (height - pictureHeight) / 2;
  // GStreamer rounds the rows of RGB pictures up to a multiple of four bytes. All offered widths
  // are multiples of four, so width * 3 is one already and the pictures follow each other without
  // gaps. A width such as 854 would need 2564 bytes a row instead of 2562.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  };
  // Before the written picture the consumer may get the black placeholder.
  bool seen = false;
  for (int frame = 0; frame < 100 && !seen; ++frame) {
    ASSERT_TRUE(consumer->readData(rgb.data(), rgb.size(), kWait)) << "no picture after " << frame;
    // A point in the middle of the first bar, which is red at 191 in the written picture and 0 in
    // the placeholder. The threshold of 64 tells the two apart without judging the colour, which
    // is done below.
    const Rgb middle = at(width / 8, height / 2);
    seen = middle.r > 64;
  }
  ASSERT_TRUE(seen) << "only black pictures";
  for (int bar = 0; bar < 4; ++bar) {
    // The centre of each bar: at a width of 640 the columns 80, 240, 400 and 560, away from the
    // edges that scaling and chroma subsampling blur.
    const Rgb got = at(width * (2 * bar + 1) / 8, height / 2);
    const Rgb& wanted = kBars[bar];
    EXPECT_NEAR(got.r, wanted.r, 8) << "bar " << bar;
    EXPECT_NEAR(got.g, wanted.g, 8) << "bar " << bar;
    EXPECT_NEAR(got.b, wanted.b, 8) << "bar " << bar;
  }
  // Thinner bars are not sampled, since scaling could carry some of the picture into their middle
  // row.
  if (barHeight >= 8) {
    // The middle rows of the upper and the lower bar, 30 and 449 in a picture of 640x480. The sum
    // below is computed in int, so three bytes cannot wrap round.
    for (const int y : {barHeight / 2, height - 1 - barHeight / 2}) {
      const Rgb got = at(width / 8, y);
      EXPECT_LE(got.r + got.g + got.b, 6) << "row " << y << " is not black";
    }
  }
  consumer->stop();
  ASSERT_TRUE(waitForState(kVcamStateIdle, &fired)) << "state " << state();
}

std::vector<ColourCase> colourCases() {
  std::vector<ColourCase> cases;
  for (const FormatCase& format : kFormats) {
    for (const OfferedSize& size : kOfferedSizes) {
      cases.push_back({format, size});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOffer, AnnouncedColours, testing::ValuesIn(colourCases()), [](const auto& info) {
  return std::string(info.param.format.name) + "_" + std::to_string(info.param.size.width) + "x" +
         std::to_string(info.param.size.height);
});

// ---- Writers, buffers and the keep-alive, with a consumer inside the test.

class VirtualCameraWithConsumer : public VirtualCameraOnDaemon {
 protected:
  // Returns once the camera streams to the consumer. A failure in here ends only this helper, so
  // tests call it inside ASSERT_NO_FATAL_FAILURE.
  void connectConsumer(const PipeWireConsumer::Options& options) {
    std::string error;
    m_consumer = PipeWireConsumer::connect(options, &error);
    ASSERT_NE(m_consumer, nullptr) << error;
    link(options.nodeName);
    bool fired = false;
    ASSERT_TRUE(waitForState(kVcamStateStreaming, &fired)) << "state " << state();
  }

  // The name matters when two consumers run at once, because link() tells them apart by it.
  static PipeWireConsumer::Options yuy2(uint32_t width, uint32_t height, const char* name = "in-test-consumer") {
    PipeWireConsumer::Options options;
    options.nodeName = name;
    options.format = SPA_VIDEO_FORMAT_YUY2;
    options.width = width;
    options.height = height;
    return options;
  }

  // Waits until the consumer's newest frame is `picture`; frames before it may only be `allowed` ones.
  ::testing::AssertionResult receives(const std::vector<uint8_t>& picture,
                                      const std::vector<std::vector<uint8_t>>& allowed) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      // The count is read before the frame. If another frame arrives between the two calls, the
      // wait below for seen + 1 returns at once and the loop looks again; in the opposite order
      // that frame could be missed.
      const uint64_t seen = m_consumer->frameCount();
      const auto frame = m_consumer->lastFrame();
      if (frame && frame->bytes == picture) {
        return ::testing::AssertionSuccess();
      }
      // Having no frame yet is no failure; the loop then simply waits for the first one.
      if (frame && std::find(allowed.begin(), allowed.end(), frame->bytes) == allowed.end()) {
        return ::testing::AssertionFailure() << "a frame that was never written arrived";
      }
      m_consumer->waitForFrames(
          seen + 1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    }
    return ::testing::AssertionFailure() << "time-out";
  }

  void TearDown() override {
    if (m_consumer) {
      // The consumer goes first, while the watch of the base class is still running, because
      // waitForState needs its event. The next test's SetUp insists on an idle camera. A test that
      // has already dropped its consumer skips this.
      m_consumer.reset();
      bool fired = false;
      EXPECT_TRUE(waitForState(kVcamStateIdle, &fired)) << "state " << state();
    }
    VirtualCameraOnDaemon::TearDown();
  }

  std::unique_ptr<PipeWireConsumer> m_consumer;
};

// The camera as pw-dump shows it: the node with our name, its properties and its parameters.
struct DumpedNode {
  int32_t id = -1;
  std::string state;
  std::map<std::string, std::string> props;
  // "FORMAT WxH" of each entry, in order.
  std::vector<std::string> enumFormats;
  // The format in use. Without a consumer the camera shows a single entry with neither a format
  // name nor a size, which reads as " 0x0".
  std::vector<std::string> formats;
};
// Runs pw-dump once and picks the camera out of its JSON. A failure is recorded here with its
// reason and also gives an empty result, so callers only have to stop.
std::optional<DumpedNode> dumpCameraNode(const PipeWireDaemon& daemon) {
  ChildProcess::Options options;
  options.environment = daemon.environment();
  options.pipeStdout = true;
  options.argv = {"pw-dump", kCameraNode};
  std::string error;
  auto dump = ChildProcess::spawn(options, &error);
  if (!dump) {
    ADD_FAILURE() << error;
    return std::nullopt;
  }
  std::string text;
  // readLine hands out lines without their end, so it is put back before parsing. The text is also
  // what the last failure message prints.
  while (auto line = dump->readLine(kWait)) {
    text += *line + "\n";
  }
  dump->wait(kWait);
  CJSonObject json;
  if (!json.Parse(text)) {
    ADD_FAILURE() << "pw-dump gave no JSON: " << json.GetErrMsg();
    return std::nullopt;
  }
  auto formats = [](CJSonObject& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetArraySize(); ++i) {
      CJSonObject& entry = list[static_cast<unsigned>(i)];
      // The defaults stand when an entry lacks the field, so an empty parameter becomes " 0x0"
      // instead of an error. An entry with format YUY2 and a size of 320 by 240 becomes "YUY2
      // 320x240".
      std::string format;
      int32_t width = 0;
      int32_t height = 0;
      entry.Get("format", format);
      entry["size"].Get("width", width);
      entry["size"].Get("height", height);
      out.push_back(format + " " + std::to_string(width) + "x" + std::to_string(height));
    }
    return out;
  };
  for (int i = 0; i < json.GetArraySize(); ++i) {
    CJSonObject& object = json[static_cast<unsigned>(i)];
    std::string type;
    std::string name;
    // The type is checked as well as the name, so that no other kind of object in the dump is
    // taken for the camera.
    if (!object.Get("type", type) || type != "PipeWire:Interface:Node" ||
        !object["info"]["props"].Get("node.name", name) || name != kCameraNode) {
      continue;
    }
    DumpedNode node;
    object.Get("id", node.id);
    object["info"].Get("state", node.state);
    for (const char* key : {"node.description", "node.nick", "media.class", "media.role", "object.path"}) {
      // Indexing the map creates the entry even if the property is missing. It then stays empty,
      // and the comparison with the expected properties shows which one was absent.
      object["info"]["props"].Get(key, node.props[key]);
    }
    node.enumFormats = formats(object["info"]["params"]["EnumFormat"]);
    node.formats = formats(object["info"]["params"]["Format"]);
    return node;
  }
  ADD_FAILURE() << "no camera node in: " << text;
  return std::nullopt;
}

// The camera as pw-dump shows it once `done` holds (it is read again until then, within the time-out).
template <typename Done>
std::optional<DumpedNode> dumpCameraNodeUntil(const PipeWireDaemon& daemon, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // Read once before the loop, so the condition is tested at least once, however long the dump
  // took.
  std::optional<DumpedNode> node = dumpCameraNode(daemon);
  while (node && !done(*node) && std::chrono::steady_clock::now() < deadline) {
    node = dumpCameraNode(daemon);
  }
  if (node && !done(*node)) {
    ADD_FAILURE() << "the camera node stayed " << node->state << ", formats " << testing::PrintToString(node->formats);
  }
  // The last reading is returned even if the condition never held; the failure is already
  // recorded, and the caller's own comparisons can show more.
  return node;
}

TEST_F(VirtualCameraWithConsumer, WithoutAConsumerPicturesAreNotTakenAndNoFormatIsOffered) {
  // 460800 bytes, just what a 640x360 YUY2 consumer would need. Without a consumer there is no
  // format to measure it against, and the answer is kNotReady and not kInvalidArg.
  const std::vector<uint8_t> picture(size_t{640} * 360 * 2, 0x55);
  EXPECT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kNotReady);
  CameraAcceptableData acceptable;
  EXPECT_LT(m_camera->getAcceptableData(&acceptable), 0);
  EXPECT_EQ(m_camera->getVersion(), 2u);
}

TEST_F(VirtualCameraWithConsumer, APictureOfTheWrongSizeIsRefusedAndNeverSent) {
  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(640, 360)));
  std::string error;
  auto node = vcam::SharedVirtualCamera::acquire(&error);
  ASSERT_NE(node, nullptr) << error;
  // The node is shared by the whole program and its counters may hold the numbers of earlier
  // tests, so only differences are compared.
  const auto before = node->stats();
  const size_t size = size_t{640} * 360 * 2;
  // One byte more than the whole buffer, one byte short, a 720p picture, and one of NV12's size.
  std::vector<uint8_t> wrong(size_t{1280} * 720 * 2, 0xAB);
  for (const size_t wrongSize : {size + 1, size - 1, size_t{1280} * 720 * 2, size_t{640} * 360 * 3 / 2}) {
    EXPECT_EQ(m_camera->deliverFrame(wrong.data(), static_cast<uint32_t>(wrongSize)), kInvalidArg) << wrongSize;
  }
  EXPECT_EQ(m_camera->deliverFrame(nullptr, static_cast<uint32_t>(size)), kPointer);
  // Decoded frames of another size or format are refused before the camera lends a buffer.
  for (const auto& [width, height, format] :
       {std::tuple{1280, 720, AV_PIX_FMT_YUYV422}, std::tuple{640, 360, AV_PIX_FMT_NV12}}) {
    AvFramePtr frame = makeAvFrame(width, height, format);
    FramePictureWriter writer(*frame);
    EXPECT_EQ(m_camera->deliverPicture(writer), kInvalidArg) << width << "x" << height << " format " << format;
  }
  // Four wrong lengths, the null pointer and the two decoded frames: seven refusals, each counted
  // once, while the number of queued pictures has not moved.
  EXPECT_EQ(node->stats().refused - before.refused, 7u);
  EXPECT_EQ(node->stats().queued, before.queued);

  // The right size right after still goes through, and nothing of the refused ones ever arrived.
  const auto layout = vcam::PictureLayout::make(vcam::PixelFormat::Yuy2, 640, 360);
  const std::vector<uint8_t> picture = pattern(*layout, 9);
  ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
  EXPECT_TRUE(receives(picture, {blackPicture(*layout)}));
}

TEST_F(VirtualCameraWithConsumer, WithNoFreeBufferAPictureIsDroppedAndCountedWithoutWaiting) {
  PipeWireConsumer::Options options = yuy2(640, 360);
  // The consumer gives no buffer back, and keepFrames at 0 has it store no copies, which this test
  // does not look at.
  options.holdBuffers = true;
  options.keepFrames = 0;
  ASSERT_NO_FATAL_FAILURE(connectConsumer(options));
  std::string error;
  auto node = vcam::SharedVirtualCamera::acquire(&error);
  ASSERT_NE(node, nullptr) << error;
  const auto before = node->stats();

  const std::vector<uint8_t> picture(size_t{640} * 360 * 2, 0x42);
  int queued = 0;
  int busy = 0;
  // The consumer keeps every buffer it gets: after at most the buffer count, the camera has none left.
  for (int attempt = 0; attempt < 64 && busy < 3; ++attempt) {
    // Goes on until three deliveries found no free buffer. The limit of 64 attempts ends the loop
    // should the camera never run out.
    const int32_t result = m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size()));
    if (result == kOk) {
      ++queued;
    } else {
      ASSERT_EQ(result, kBusy);
      ++busy;
    }
  }
  EXPECT_EQ(busy, 3);
  EXPECT_LE(queued, 16);
  const auto after = node->stats();
  // Each kBusy has to be counted as dropped and each kOk as queued, so the statistics agree with
  // what the writer was told.
  EXPECT_EQ(after.dropped - before.dropped, 3u);
  EXPECT_EQ(after.queued - before.queued, static_cast<uint64_t>(queued));
  // A consumer that sits on its buffers is still a consumer: running out of them must not end the
  // stream.
  EXPECT_EQ(state(), kVcamStateStreaming);
}

TEST_F(VirtualCameraWithConsumer, EveryPictureWrittenInTurnArrivesIntact) {
  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(640, 360)));
  const auto layout = vcam::PictureLayout::make(vcam::PixelFormat::Yuy2, 640, 360);
  // A writer that waits for each picture: none may be lost, overwritten while the consumer holds it,
  // or sent twice as a stale buffer.
  for (int number = 0; number < 200; ++number) {
    const std::vector<uint8_t> picture = pattern(*layout, number);
    // Taken before the delivery. Read afterwards, the count could already include the new picture
    // and the wait would be for one frame too many.
    const uint64_t expected = m_consumer->frameCount() + 1;
    ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk) << number;
    ASSERT_TRUE(m_consumer->waitForFrames(expected, kWait)) << number;
    const auto frame = m_consumer->lastFrame();
    ASSERT_TRUE(frame.has_value());
    // The keep-alive may send the previous picture between the count and the delivery. The frame
    // that raised the count is then that repeat, and the written picture has to be the very next
    // one.
    if (frame->bytes != picture) {
      // Only a keep-alive repeat of the one before may come first.
      ASSERT_EQ(frame->bytes, number == 0 ? blackPicture(*layout) : pattern(*layout, number - 1)) << number;
      ASSERT_TRUE(m_consumer->waitForFrames(expected + 1, kWait)) << number;
      ASSERT_EQ(m_consumer->lastFrame()->bytes, picture) << number;
    }
  }
  // The sequence numbers the consumer saw have no gaps, so no frame was lost between two that
  // arrived.
  EXPECT_EQ(m_consumer->missedSequences(), 0u);
}

TEST_F(VirtualCameraWithConsumer, KeepsTheConsumerFedWithThePlaceholderThenTheLastPicture) {
  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(640, 360)));
  const auto layout = vcam::PictureLayout::make(vcam::PixelFormat::Yuy2, 640, 360);
  // Nothing written: the consumer still gets pictures, neutral ones.
  ASSERT_TRUE(m_consumer->waitForFrames(2, kWait));
  EXPECT_EQ(m_consumer->lastFrame()->bytes, blackPicture(*layout));

  const std::vector<uint8_t> picture = pattern(*layout, 4);
  ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
  // Whether or not the written picture is already counted here, two further frames mean that it
  // and at least one repeat have come through.
  const uint64_t afterWrite = m_consumer->frameCount();
  // The written picture, then at least one repeat of it.
  ASSERT_TRUE(m_consumer->waitForFrames(afterWrite + 2, kWait));
  const auto frames = m_consumer->frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.back().bytes, picture);
  EXPECT_EQ(frames[frames.size() - 2].bytes, picture);
  // A repeat goes out as a new frame with a higher sequence number, so a consumer that skips
  // numbers it has seen still takes it.
  EXPECT_GT(frames.back().sequence, frames[frames.size() - 2].sequence);
}

TEST_F(VirtualCameraWithConsumer, ANewClientFindsTheSameStreamingCameraAndEveryWatchFires) {
  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(1280, 720)));
  // The engine of a reconnecting phone: the old client goes, new ones come; the consumer never notices.
  m_camera->stopWatchStateChange();
  m_camera.reset();
  m_camera = CameraDevice::create();
  ASSERT_NE(m_camera, nullptr);
  // A second client of the same camera, beside the one that replaced the first. Both must see the
  // stream that was negotiated before either of them existed.
  auto watcher = CameraDevice::create();
  ASSERT_NE(watcher, nullptr);
  EXPECT_EQ(state(), kVcamStateStreaming);
  EXPECT_TRUE(m_consumer->negotiated());
  CameraAcceptableData acceptable;
  ASSERT_EQ(watcher->getAcceptableData(&acceptable), kOk);
  EXPECT_EQ(acceptable.width, 1280u);
  EXPECT_EQ(acceptable.height, 720u);
  EXPECT_EQ(acceptable.fourcc, 0x32595559u);

  const auto layout = vcam::PictureLayout::make(vcam::PixelFormat::Yuy2, 1280, 720);
  const std::vector<uint8_t> picture = pattern(*layout, 5);
  const uint64_t before = m_consumer->frameCount();
  ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
  ASSERT_TRUE(m_consumer->waitForFrames(before + 1, kWait));

  // The old watch was stopped before its client was dropped, so the old event can be replaced now.
  // Both watches start while the camera streams, and the first change they can report is the
  // consumer's leaving.
  m_event = platform::Event::create();
  auto watcherEvent = platform::Event::create();
  ASSERT_TRUE(m_camera->startWatchStateChange(m_event.get()));
  ASSERT_TRUE(watcher->startWatchStateChange(watcherEvent.get()));
  m_consumer.reset();
  bool fired = false;
  ASSERT_TRUE(waitForState(kVcamStateIdle, &fired));
  EXPECT_TRUE(watcherEvent->wait(kWait));
  // watcherEvent is a local declared after the watcher and is destroyed before it, so the watch
  // has to end here.
  watcher->stopWatchStateChange();
}

TEST_F(VirtualCameraWithConsumer, ComesBackWhenItsDaemonRestarts) {
  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(640, 360)));
  // Drops the firing left from the start of streaming, so that the one awaited below can only come
  // from the daemon's going.
  m_event->reset();
  std::string error;
  ASSERT_TRUE(m_daemon->restart(&error)) << error;
  // The daemon's going is a state change like any other.
  bool fired = false;
  ASSERT_TRUE(waitForState(kVcamStateIdle, &fired));
  EXPECT_TRUE(fired);
  // The consumer and the linker were clients of the old daemon.
  m_consumer.reset();
  // A new linker has to exist before connectConsumer, which links through it.
  m_linker = PipeWireLinker::connect(&error);
  ASSERT_NE(m_linker, nullptr) << error;

  // The same camera, through the same client, registers with the new daemon and streams again.
  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(640, 360)));
  const auto layout = vcam::PictureLayout::make(vcam::PixelFormat::Yuy2, 640, 360);
  const std::vector<uint8_t> picture = pattern(*layout, 7);
  ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
  EXPECT_TRUE(receives(picture, {blackPicture(*layout)}));
}

}  // namespace

namespace {

// What applications read of the node, before, during and after a consumer: the same node with the same
// identity, every entry offered with the default first, and the consumer's format while it streams.
TEST_F(VirtualCameraWithConsumer, KeepsItsIdentityAndOfferAcrossAConsumer) {
  // 36 entries, all sizes of the first format before the next format begins, with "YUY2 1280x720"
  // at the head as the default.
  std::vector<std::string> offer;
  for (const FormatCase& format : kFormats) {
    for (const OfferedSize& size : kOfferedSizes) {
      offer.push_back(std::string(format.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
  }
  const auto before = dumpCameraNode(*m_daemon);
  ASSERT_TRUE(before.has_value());
  const std::map<std::string, std::string> props = {{"node.description", "Phone Camera"},
                                                    {"node.nick", "Phone Camera"},
                                                    {"media.class", "Video/Source"},
                                                    {"media.role", "Camera"},
                                                    {"object.path", "vcam:phone-camera"}};
  EXPECT_EQ(before->props, props);
  EXPECT_EQ(before->enumFormats, offer);

  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(320, 240)));
  const auto during = dumpCameraNode(*m_daemon);
  ASSERT_TRUE(during.has_value());
  EXPECT_EQ(during->formats, std::vector<std::string>{"YUY2 320x240"});

  m_consumer.reset();
  bool fired = false;
  ASSERT_TRUE(waitForState(kVcamStateIdle, &fired));
  // No size of the consumer that left: PipeWire's V4L2 layer would hand the next program that one.
  const std::vector<std::string> blank = {" 0x0"};
  // Polled, because the format may be cleared a moment after the state has changed to idle.
  const auto after = dumpCameraNodeUntil(*m_daemon, [&](const DumpedNode& node) { return node.formats == blank; });
  ASSERT_TRUE(after.has_value());
  // The same id means the node was never removed and registered again, so an application that
  // holds on to it still finds the camera.
  EXPECT_EQ(after->id, before->id);
  EXPECT_EQ(after->props, props);
  EXPECT_EQ(after->enumFormats, offer);
}

// A V4L2 program through PipeWire's layer links, maps the buffers it was lent, then starts: the camera is
// idle meanwhile, and must not take the format and buffers away from under it.
TEST_F(VirtualCameraWithConsumer, AConsumerLinkedButPausedKeepsItsFormatAndBuffers) {
  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(640, 360)));
  const size_t lent = m_consumer->buffers();
  ASSERT_GT(lent, 0u);
  m_consumer->setActive(false);
  bool fired = false;
  ASSERT_TRUE(waitForState(kVcamStateIdle, &fired));
  // A round trip to the daemon: had the camera withdrawn its format or buffers, the consumer would
  // have heard of it by now. Checking without it could pass merely by being early.
  ASSERT_TRUE(m_consumer->sync(kWait));
  EXPECT_TRUE(m_consumer->negotiated());
  EXPECT_EQ(m_consumer->buffers(), lent);

  m_consumer->setActive(true);
  ASSERT_TRUE(waitForState(kVcamStateStreaming, &fired));
  const auto layout = vcam::PictureLayout::make(vcam::PixelFormat::Yuy2, 640, 360);
  const std::vector<uint8_t> picture = pattern(*layout, 3);
  ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
  EXPECT_TRUE(receives(picture, {blackPicture(*layout)}));
}

// Only the last consumer's leaving ends the stream: the one still linked keeps its format and pictures.
TEST_F(VirtualCameraWithConsumer, TheFirstOfTwoConsumersLeavingLeavesTheOtherStreaming) {
  ASSERT_NO_FATAL_FAILURE(connectConsumer(yuy2(640, 360, "first-consumer")));
  std::string error;
  auto second = PipeWireConsumer::connect(yuy2(640, 360, "second-consumer"), &error);
  ASSERT_NE(second, nullptr) << error;
  link("second-consumer");
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // The camera is streaming already, so no state change announces the second consumer. Its buffers
  // are the sign that it is fully linked, and each sync lets further messages in.
  while (second->buffers() == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(second->sync(kWait));
  }
  ASSERT_GT(second->buffers(), 0u);

  // The assignment destroys the first consumer, which is the moment it leaves. The second takes
  // its place as the member, so receives() and TearDown now work on it.
  m_consumer = std::move(second);
  ASSERT_TRUE(m_consumer->sync(kWait));
  EXPECT_TRUE(m_consumer->negotiated());
  EXPECT_EQ(state(), kVcamStateStreaming);
  const auto layout = vcam::PictureLayout::make(vcam::PixelFormat::Yuy2, 640, 360);
  const std::vector<uint8_t> picture = pattern(*layout, 6);
  ASSERT_EQ(m_camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size())), kOk);
  EXPECT_TRUE(receives(picture, {blackPicture(*layout)}));
  // Seen from outside as well, the node must still show the format of the remaining consumer and
  // not the blank entry it has when idle.
  const auto dumped = dumpCameraNode(*m_daemon);
  ASSERT_TRUE(dumped.has_value());
  EXPECT_EQ(dumped->formats, std::vector<std::string>{"YUY2 640x360"});
}

}  // namespace
