/*
 * Runs the capture tool as a child process and turns what it leaves behind into pictures a test
 * can inspect. attach() starts the tool and links it to the camera; finish() then waits for its
 * summary and exit, and cuts the raw file into frames of the requested format and size. The raw
 * bytes carry no layout of their own, so viewOf() derives it from the request, for reading the
 * stamps as well as for luma().
 */
#include "CameraConsumer.h"

#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "support/PipeWireDaemon.h"
#include "support/PipeWireLinker.h"

namespace {
constexpr auto kLinkLimit = std::chrono::seconds(20);

// Puts a wait status into words for an error message; no status means that the process had not
// ended when the wait ran out.
std::string describeStatus(const std::optional<int>& status) {
  if (!status) {
    return "still running";
  }
  if (WIFEXITED(*status)) {
    return "exit " + std::to_string(WEXITSTATUS(*status));
  }
  if (WIFSIGNALED(*status)) {
    return "signal " + std::to_string(WTERMSIG(*status));
  }
  return "status " + std::to_string(*status);
}
}  // namespace

std::unique_ptr<CameraConsumer> CameraConsumer::attach(const PipeWireDaemon& daemon, PipeWireLinker& linker,
                                                       const std::string& cameraNode, const Request& request,
                                                       std::string* error) {
  // The object comes first because its temporary folder receives the tool's files. From here on
  // each early return destroys it, and its destructor stops a tool already started.
  std::unique_ptr<CameraConsumer> consumer(new CameraConsumer(request));
  ChildProcess::Options options;
  options.argv = {std::string(VC_BIN_DIR) + "/vcam-capture",
                  "--target",
                  cameraNode,
                  "--node-name",
                  request.nodeName,
                  "--format",
                  captureFormatName(request.format),
                  "--size",
                  std::to_string(request.width) + "x" + std::to_string(request.height),
                  "--frames",
                  std::to_string(request.frames),
                  "--timeout",
                  "30",
                  "--raw",
                  consumer->m_dir.path() + "/frames.raw"};
  options.environment = daemon.environment();
  // finish() reads the tool's events from this pipe, and quotes the log file below when the tool
  // fails.
  options.pipeStdout = true;
  options.stderrPath = consumer->m_dir.path() + "/stderr.log";
  consumer->m_process = ChildProcess::spawn(options, error);
  if (!consumer->m_process) {
    return nullptr;
  }
  // The node to link to belongs to the tool just started, so this has to follow the spawn.
  if (!linker.link(cameraNode, request.nodeName, kLinkLimit, error)) {
    return nullptr;
  }
  return consumer;
}

CameraConsumer::~CameraConsumer() {
  if (m_process) {
    m_process->stop();
  }
}

// The limit holds for the summary and again for the exit, so a call can take up to twice as long.
// Pictures are appended to those already held.
bool CameraConsumer::finish(std::chrono::milliseconds limit, std::string* error) {
  // Fixed once, so that other output lines do not extend the wait for the summary.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::optional<std::string> line = m_process->readLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) {
      *error = "the capture gave no summary in time";
      return false;
    }
    std::optional<vclink::JsonValue> event = vclink::JsonValue::parse(*line);
    // Lines that are not JSON, or that report another event, are passed over.
    if (event && event->getString("event") == "summary") {
      m_summary = std::move(*event);
      break;
    }
  }
  // The exit is awaited before frames.raw is opened, so the tool is no longer writing to it.
  const std::optional<int> status = m_process->wait(limit);
  if (!status || *status != 0) {
    // The tool's own words (a sanitizer's report among them) say why; the summary alone often cannot.
    const std::string said = readFile(m_dir.path() + "/stderr.log");
    constexpr size_t kTail = 4096;
    *error = "the capture did not end well (" + describeStatus(status) + "): " + m_summary.dump() +
             "\nits last words: " + (said.size() > kTail ? said.substr(said.size() - kTail) : said);
    return false;
  }
  std::ifstream raw(m_dir.path() + "/frames.raw", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  // Holds no picture data; it serves to work out the bytes in one frame.
  FrameView shape;
  shape.format = m_request.format;
  shape.width = m_request.width;
  shape.height = m_request.height;
  const size_t size = shape.packedSize();
  // Only whole frames count: at 100 bytes a frame, a file of 250 bytes gives pictures at 0 and
  // 100, and the last 50 bytes are left out. A size of 0 would never advance, so it skips the
  // loop.
  for (size_t at = 0; size > 0 && at + size <= bytes.size(); at += size) {
    Picture picture;
    picture.bytes.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
    // The view and the image point into picture.bytes, so the bytes are filled in first and the
    // stamp is read before the picture moves into the list.
    const FrameView view = viewOf(picture);
    FrameStamp::Image image;
    image.format = captureFormatFfmpegNumber(view.format);
    image.width = static_cast<int>(view.width);
    image.height = static_cast<int>(view.height);
    for (int plane = 0; plane < view.planeCount(); ++plane) {
      image.data[plane] = view.planes[plane];
      image.linesize[plane] = static_cast<int>(view.strides[plane]);
    }
    picture.stamp = FrameStamp::read(image);
    m_pictures.push_back(std::move(picture));
  }
  return true;
}

// Describes a picture's bytes without copying them, with rows packed end to end. The view is valid
// only while the picture's bytes stay in place.
FrameView CameraConsumer::viewOf(const Picture& picture) const {
  FrameView view;
  view.format = m_request.format;
  view.width = m_request.width;
  view.height = m_request.height;
  view.planes[0] = picture.bytes.data();
  view.strides[0] = static_cast<uint32_t>(view.rowBytes(0));
  if (view.planeCount() == 2) {
    // The second plane follows directly on the first: for NV12 at 640x360 it starts at byte 640 *
    // 360 = 230400.
    view.planes[1] = picture.bytes.data() + view.rowBytes(0) * view.rows(0);
    view.strides[1] = static_cast<uint32_t>(view.rowBytes(1));
  }
  return view;
}

uint8_t CameraConsumer::luma(const Picture& picture, uint32_t x, uint32_t y) const {
  const FrameView view = viewOf(picture);
  // YUY2 stores luma in every other byte, NV12 in a plane of its own. In a YUY2 picture 1280 wide,
  // pixel (3, 2) is at 2 * 2560 + 3 * 2 = 5126. The coordinates are not checked and must lie
  // within the picture.
  const size_t step = view.format == CaptureFormat::Yuy2 ? 2 : 1;
  return view.planes[0][static_cast<size_t>(y) * view.strides[0] + static_cast<size_t>(x) * step];
}
