/*
 * Tests how hardware decoding is chosen: a probe answers per codec from what an adapter reports
 * and from the host's black list, and a selection sets up a codec context only if a device can be
 * made and that probe agrees. Most cases run on a fake GPU backend fed with a prepared adapter,
 * and a fake host registered with the host core records log lines and black list questions for the
 * assertions. The last tests point the real VA-API backend at temporary folders or at the machine
 * itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MfH264Dec.h"
#include "hostcore/HostCore.h"
#include "media/HwDecodeProbe.h"
#include "media/HwDecodeSelection.h"
#include "platform/gpu/FakeGpuBackend.h"
#include "platform/gpu/VaapiGpuBackend.h"
#include "support/H264TestClip.h"
#include "support/TestSupport.h"

using platform::gpu::AdapterProbe;
using platform::gpu::DecodeProfile;
using platform::gpu::FakeGpuBackend;

namespace {

// The host as the probe sees it: its log, and a black list that answers yes for one adapter and
// records every question.
class FakeHost {
 public:
  struct Question {
    uint32_t vendorId;
    uint32_t deviceId;
    int kind;
  };

  // Registers this object's callbacks with the host core, so it has to exist before the code under
  // test logs or asks anything. With the default of 0, a question about device 0x3E92 is answered
  // no.
  explicit FakeHost(uint32_t blackListedDevice = 0) : m_blackListedDevice(blackListedDevice) {
    HostCoreCallbacks callbacks{};
    // The callbacks are plain function pointers and their lambdas capture nothing, so the object
    // travels as the context pointer and must stay at one address while registered.
    callbacks.context = this;
    callbacks.log = [](void* context, int, const char*, const char* message) {
      auto* self = static_cast<FakeHost*>(context);
      std::lock_guard<std::mutex> lock(self->m_mutex);
      self->m_lines.emplace_back(message);
    };
    callbacks.decoderBlackList = [](void* context, uint32_t vendorId, uint32_t deviceId, int kind) {
      auto* self = static_cast<FakeHost*>(context);
      std::lock_guard<std::mutex> lock(self->m_mutex);
      self->m_questions.push_back(Question{vendorId, deviceId, kind});
      // Only the device id decides the answer; vendor and kind are just recorded for the test to
      // check.
      return deviceId == self->m_blackListedDevice ? 1 : 0;
    };
    HostCore_Register(&callbacks);
  }
  // The registered context points to this object, so it is unregistered before the members go
  // away.
  ~FakeHost() { HostCore_Register(nullptr); }

  // Matches a fragment anywhere in a line, so a test need not know the whole message.
  bool logged(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& line : m_lines) {
      if (line.find(fragment) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // Returns a copy, which the caller can index after the lock is released.
  std::vector<Question> questions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_questions;
  }

 private:
  mutable std::mutex m_mutex;
  uint32_t m_blackListedDevice;
  std::vector<std::string> m_lines;
  std::vector<Question> m_questions;
};

// Builds an adapter that was probed successfully. The profiles decide which codecs it can decode,
// and ids = false keeps the id values but marks them as unread.
AdapterProbe adapterWith(std::vector<DecodeProfile> profiles, uint32_t deviceId = 0x3E92, bool ids = true) {
  AdapterProbe probe;
  probe.status = AdapterProbe::PROBE_OK;
  probe.adapter.node = "/dev/dri/renderD128";
  probe.adapter.description = "test driver";
  probe.adapter.hasPciIds = ids;
  probe.adapter.vendorId = 0x8086;
  probe.adapter.deviceId = deviceId;
  probe.decodeProfiles = std::move(profiles);
  return probe;
}

// Differs from the default device id 0x3E92, so only a case that passes it explicitly meets the
// black list.
constexpr uint32_t kBlackListed = 0xBAD;

}  // namespace

// One adapter and the answers expected for it; a null line means no log text is checked.
struct ProbeCase {
  const char* name;
  AdapterProbe probe;
  bool h264;
  bool h265;
  bool blackListAsked;  // for H.265 only, never for H.264
  const char* line;
};

class HwDecodeProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(HwDecodeProbeTest, AnswersPerCodec) {
  const ProbeCase& param = GetParam();
  FakeHost host(kBlackListed);
  HwDecodeProbe probe(std::make_shared<FakeGpuBackend>(param.probe));
  EXPECT_EQ(probe.IsHardwareDecodeSupported(HwDecodeProbe::kCodecH264), param.h264);
  // Questions pile up in the host, so this has to be checked before the H.265 call adds its own.
  EXPECT_TRUE(host.questions().empty());
  EXPECT_EQ(probe.IsHardwareDecodeSupported(HwDecodeProbe::kCodecH265), param.h265);
  const std::vector<FakeHost::Question> questions = host.questions();
  // Fatal on a mismatch, since the first element is read below.
  ASSERT_EQ(questions.size(), param.blackListAsked ? 1u : 0u);
  if (param.blackListAsked) {
    EXPECT_EQ(questions[0].vendorId, 0x8086u);
    EXPECT_EQ(questions[0].kind, 2);
  }
  if (param.line != nullptr) {
    EXPECT_TRUE(host.logged(param.line));
  }
}

// H264Only and ProfilesNotListed expect the black list question although no HEVC profile is
// present, so it does not depend on the profiles. IdsUnreadableSkipBlackList carries the
// black-listed id, yet with hasPciIds false nothing is asked and H.265 stays supported. The logged
// DeviceId is decimal: 0x3E92 is 16018.
INSTANTIATE_TEST_SUITE_P(
    Adapters, HwDecodeProbeTest,
    ::testing::Values(
        ProbeCase{"NoAdapter", AdapterProbe{}, false, false, false, "initFakeDirect3D failed"},
        ProbeCase{"H264Only", adapterWith({DecodeProfile::H264_MAIN}), true, false, true,
                  "IsHardwareDecodeSupported DeviceId:16018 ,DeviceName:/dev/dri/renderD128 ,Description:test driver"},
        ProbeCase{"BothCodecs", adapterWith({DecodeProfile::H264_HIGH, DecodeProfile::HEVC_MAIN10}), true, true, true,
                  nullptr},
        ProbeCase{"H265Only", adapterWith({DecodeProfile::HEVC_MAIN}), false, true, true, nullptr},
        ProbeCase{"BlackListedForH265", adapterWith({DecodeProfile::H264_HIGH, DecodeProfile::HEVC_MAIN}, kBlackListed),
                  true, false, true, "black list device"},
        ProbeCase{"IdsUnreadableSkipBlackList", adapterWith({DecodeProfile::HEVC_MAIN}, kBlackListed, false), false,
                  true, false, nullptr},
        ProbeCase{"ProfilesNotListed",
                  [] {
                    AdapterProbe probe = adapterWith({});
                    probe.status = AdapterProbe::PROBE_NO_PROFILES;
                    // Comes back as the number at the end of the expected log line.
                    probe.driverStatus = 20;
                    return probe;
                  }(),
                  false, false, true, "failed to get video service 20"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// The configurations taken from a decoder are VA-API's only.
TEST(HwDecodeSelectionTest, CollectsVaapiConfigurationsOnly) {
  LogCapture log;
  HwDecodeSelection selection(std::make_shared<FakeGpuBackend>());
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(h264, nullptr);
  const std::vector<HwDecodeSelection::HwConfig> configs = selection.collectHwConfigs(h264);
  // FFmpeg's H.264 decoder can list several hardware configurations, depending on its build;
  // exactly one must remain. A build without VA-API would fail here.
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].pixelFormat, AV_PIX_FMT_VAAPI);
  EXPECT_EQ(configs[0].deviceType, AV_HWDEVICE_TYPE_VAAPI);
  EXPECT_TRUE(log.contains("decodeProcess: hwDecode try  vaapi."));
  // The format number is taken from the enum, as its value can differ between FFmpeg builds.
  EXPECT_TRUE(log.contains(
      "decodeProcess: Decoder h264 maybe support vaapi hw decode, pix_fmt: " + std::to_string(AV_PIX_FMT_VAAPI) + "."));
  EXPECT_TRUE(log.contains("decodeProcess: Decoder h264, vaapi hw decode find config finished, continue."));

  // A decoder that offers no VA-API configuration gives an empty list, which setup must treat as
  // no hardware.
  EXPECT_TRUE(selection.collectHwConfigs(MfH264Dec::codec()).empty());
}

// deviceResult is what the fake backend returns for creating a device, 0 or a negative AVERROR.
// devicesTried counts attempts, failed ones included.
struct SetupCase {
  const char* name;
  bool withConfig;
  int deviceResult;
  AdapterProbe probe;
  bool hardware;
  int devicesTried;
  std::vector<std::string> lines;
};

class HwDecodeSetupTest : public ::testing::TestWithParam<SetupCase> {};

// The decoder choice: hardware only when a device is made and the probe confirms the codec; else the
// context is left as it was.
TEST_P(HwDecodeSetupTest, ChoosesHardwareOnlyWhenDeviceAndProbeAgree) {
  const SetupCase& param = GetParam();
  FakeHost host;
  auto backend = std::make_shared<FakeGpuBackend>(param.probe, param.deviceResult);
  HwDecodeSelection selection(backend);
  AvCodecContextPtr context(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
  // FFmpeg installs a default callback on allocation; it is saved to show later that a refusal
  // left it in place.
  const auto ownGetFormat = context->get_format;
  std::vector<HwDecodeSelection::HwConfig> configs;
  // Two equal configurations show whether setup moves on after a failure: DeviceFails expects 2
  // attempts, while DeviceAndProbe stops after the first success with 1.
  if (param.withConfig) {
    configs.push_back({AV_PIX_FMT_VAAPI, AV_HWDEVICE_TYPE_VAAPI});
    configs.push_back({AV_PIX_FMT_VAAPI, AV_HWDEVICE_TYPE_VAAPI});
  }

  EXPECT_EQ(selection.setupHwDecoding(context.get(), configs), param.hardware);
  EXPECT_EQ(selection.hardwareDecoding(), param.hardware);
  EXPECT_EQ(backend->deviceCount(), param.devicesTried);
  for (const std::string& line : param.lines) {
    EXPECT_TRUE(host.logged(line)) << line;
  }
  if (param.hardware) {
    EXPECT_NE(context->hw_device_ctx, nullptr);
    EXPECT_EQ(context->get_format, &HwDecodeSelection::get_hw_format);
    EXPECT_EQ(selection.hwPixelFormat(), AV_PIX_FMT_VAAPI);
    // FFmpeg ends such lists with AV_PIX_FMT_NONE. The hardware format stands second, so the
    // callback has to search and not just take the first entry.
    const AVPixelFormat offered[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_VAAPI, AV_PIX_FMT_NONE};
    EXPECT_EQ(HwDecodeSelection::get_hw_format(context.get(), offered), AV_PIX_FMT_VAAPI);
    // Without the hardware format in the list, the callback logs the failure and still returns a
    // usable software format instead of AV_PIX_FMT_NONE.
    const AVPixelFormat softwareOnly[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    EXPECT_EQ(HwDecodeSelection::get_hw_format(context.get(), softwareOnly), AV_PIX_FMT_YUV420P);
    EXPECT_TRUE(host.logged("get_hw_format Failed to get HW surface format."));
  } else {
    // Holds for ProbeSaysNo too, where a device was made before the probe refused, so no device
    // may stay attached to the context.
    EXPECT_EQ(context->hw_device_ctx, nullptr);
    EXPECT_EQ(context->get_format, ownGetFormat);
  }
}

// In ProbeSaysNo the adapter has only an HEVC profile while the context is for H.264, whose FFmpeg
// codec id is the 27 in the log line.
INSTANTIATE_TEST_SUITE_P(
    Cases, HwDecodeSetupTest,
    ::testing::Values(
        SetupCase{
            "NoConfiguration", false, 0, adapterWith({DecodeProfile::H264_HIGH}), false, 0, {"Not allow sw decode"}},
        SetupCase{"DeviceFails",
                  true,
                  AVERROR(ENODEV),
                  adapterWith({DecodeProfile::H264_HIGH}),
                  false,
                  2,
                  {"hw_decoder_init Failed to create specified HW device.",
                   "decodeProcess: hw_decoder_init fail  vaapi.", "Not allow sw decode"}},
        SetupCase{"DeviceAndProbe",
                  true,
                  0,
                  adapterWith({DecodeProfile::H264_HIGH}),
                  true,
                  1,
                  {"decodeProcess: hw_decoder_init success  vaapi. hw_pix_fmt = " + std::to_string(AV_PIX_FMT_VAAPI)}},
        SetupCase{
            "ProbeSaysNo", true, 0, adapterWith({DecodeProfile::HEVC_MAIN}), false, 1, {"isHWSupportDecode 27 false"}}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// The download format: the camera's when offered at a parameter change, kept until the next change.
TEST(HwDecodeSelectionTest, DownloadFormatHoldsUntilTheNextChange) {
  // One object serves all the steps, because the format chosen at one change must carry over to
  // the calls after it.
  HwDecodeSelection selection(std::make_shared<FakeGpuBackend>());
  const AVPixelFormat offered[] = {AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422, AV_PIX_FMT_NONE};
  struct Step {
    bool paramsChanged;
    int wanted;
    AVPixelFormat chosen;
  };
  // The steps depend on their order. The third wants NV12, which is offered, but without a change
  // YUYV422 stays; the last wants YUYV422 again, yet keeps the NONE left by the failed change
  // before it.
  const Step steps[] = {
      {false, AV_PIX_FMT_YUYV422, AV_PIX_FMT_NONE},    // no change yet: the device's first
      {true, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422},  // change to an offered format
      {false, AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422},    // no change: stays
      {true, AV_PIX_FMT_BGR24, AV_PIX_FMT_NONE},       // change to a format not offered
      {false, AV_PIX_FMT_YUYV422, AV_PIX_FMT_NONE},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(selection.chooseDownloadFormat(offered, step.paramsChanged, step.wanted), step.chosen);
  }
}

// The real VA-API probe, pointed at folders that stand for a machine's devices.
TEST(VaapiGpuBackendTest, NoUsableRenderNodeMeansNoAdapter) {
  TempDir dri;
  // Both folders are the same empty temporary one, so the result does not depend on the machine's
  // own devices.
  platform::gpu::VaapiGpuBackend empty(dri.path(), dri.path());
  AdapterProbe probe = empty.probeAdapter();
  EXPECT_EQ(probe.status, AdapterProbe::PROBE_NO_ADAPTER);
  EXPECT_NE(probe.reason.find("no DRM render node"), std::string::npos) << probe.reason;

  // A node that is no device: opened, refused by the driver library.
  std::ofstream(dri.path() + "/renderD128") << "not a device";
  std::ofstream(dri.path() + "/card0") << "ignored";
  // The files were written through temporary streams, closed at the end of each statement, so they
  // are complete by now. The same backend must notice them, so it has to look at the folder on
  // each call.
  probe = empty.probeAdapter();
  EXPECT_EQ(probe.status, AdapterProbe::PROBE_NO_ADAPTER);
  EXPECT_NE(probe.reason.find(dri.path() + "/renderD128"), std::string::npos) << probe.reason;
}

TEST(VaapiGpuBackendTest, ReadsPciIdsAsSysfsWritesThem) {
  struct Case {
    const char* vendor;
    const char* device;
    bool ok;
  };
  const Case cases[] = {
      {"0x8086\n", "0x3e92\n", true},            // as sysfs writes them
      {"0x1002", "0x73bf", true},                // no newline
      {"vendor\n", "0x3e92\n", false},           // not a number
      {"0x8086 trailing\n", "0x3e92\n", false},  // text after the number
      {nullptr, "0x3e92\n", false},              // no vendor file
  };
  for (const Case& item : cases) {
    TempDir device;
    // A null vendor leaves the file out altogether, which differs from an empty file.
    if (item.vendor != nullptr) {
      std::ofstream(device.path() + "/vendor") << item.vendor;
    }
    std::ofstream(device.path() + "/device") << item.device;
    // Starting from zero lets the checks below prove that both ids were really written.
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    ASSERT_EQ(platform::gpu::VaapiGpuBackend::readPciIds(device.path(), &vendorId, &deviceId), item.ok)
        << (item.vendor ? item.vendor : "(none)");
    if (item.ok) {
      EXPECT_NE(vendorId, 0u);
      EXPECT_NE(deviceId, 0u);
    }
  }
}

// This machine has no graphics adapter: the default probe says no and says why.
TEST(VaapiGpuBackendTest, MachineWithoutGpuSaysNo) {
  // With an error code, a missing /dev/dri gives an empty iteration instead of an exception, and
  // the test goes on as on a machine without a GPU.
  std::error_code ignored;
  bool hasRenderNode = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix: renderD128 counts, card0 does not.
    hasRenderNode = hasRenderNode || entry.path().filename().string().rfind("renderD", 0) == 0;
  }
  // With a render node present the answer would depend on its driver, so there is nothing fixed to
  // expect.
  if (hasRenderNode) {
    GTEST_SKIP() << "this machine has a render node";
  }
  FakeHost host;
  HwDecodeProbe probe(std::make_shared<platform::gpu::VaapiGpuBackend>());
  EXPECT_FALSE(probe.IsHardwareDecodeSupported(HwDecodeProbe::kCodecH264));
  EXPECT_TRUE(host.logged("initFakeDirect3D failed"));
  EXPECT_TRUE(host.logged("no DRM render node in /dev/dri"));
}
