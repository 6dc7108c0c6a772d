/*
 * Plays the phone's side of the protocol as a state machine driven from outside: onLinked(),
 * onProtocolText() and onTick() bring in the events and the time, answers leave through m_send,
 * and m_report tells what happened. A handshake records what the plug-in can take and sets
 * m_handshaken; startStream() then picks codec and transport from that record. Control commands
 * change m_camera, pass its look to the senders and answer with the full camera status. A stop
 * command, lost heartbeats and abandon() clear m_handshaken, after which a stream request is
 * refused until the next handshake.
 */
#include "PhoneSession.h"

#include <algorithm>

#include "vcam-link/Base64.h"
#include "vcam-link/SecureRandom.h"

namespace vcamphone {

using vclink::JsonValue;

namespace {

constexpr size_t kSrtpKeySaltBytes = 30;  // AES-128 master key (16) and salt (14)

// Gives the fallback when there is no integer of that name or when it does not fit an int, so
// 3000000000 is not wrapped into a negative number. Callers that must notice a missing member pass
// a fallback outside the valid values, such as -1.
int intMember(const JsonValue& data, const char* name, int fallback) {
  const std::optional<int64_t> value = data.getInt(name);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) {
    return fallback;
  }
  return static_cast<int>(*value);
}

JsonValue feature(int ability) { return JsonValue::object().set("ability", ability); }

}  // namespace

PhoneSession::PhoneSession(Options options, PhoneStream& stream, SendText send, Report report,
                           PhoneWebRtcStream* webrtc)
    : m_options(std::move(options)),
      m_stream(stream),
      m_send(std::move(send)),
      m_report(std::move(report)),
      m_webrtc(webrtc) {}

// The version is a text and the command a number. Without data the member is left out altogether,
// not sent as null.
std::string PhoneSession::commandText(int cmd, const JsonValue* data) {
  JsonValue command = JsonValue::object();
  command.set("ver", "1").set("cmd", cmd);
  if (data != nullptr) {
    command.set("data", *data);
  }
  return command.dump();
}

// Switches go out as 1 or 0, not as JSON booleans. Blur differs between the directions: a
// CMD_CHANGE_BLUR with state 40 carries the strength, and the status then shows state 1 with
// strength 40.
JsonValue PhoneSession::statusJson(const CameraState& camera) {
  JsonValue angles = JsonValue::array();
  for (const int angle : kAngles) {
    angles.push(angle);
  }
  JsonValue status = JsonValue::object();
  status.set("cameraId", camera.cameraId)
      .set("flash", feature(1).set("state", camera.flash ? 1 : 0))
      .set("angle", feature(1).set("state", camera.angle).set("states", angles))
      .set("zoom", feature(1).set("state", camera.zoom).set("max", camera.zoomMax))
      .set("mute", feature(1).set("state", camera.mute ? 1 : 0))
      .set("tracking", feature(1)
                           .set("state", camera.tracking ? 1 : 0)
                           .set("sensitivity", camera.trackingSensitivity)
                           .set("size", camera.trackingSize))
      .set("blur",
           feature(1).set("state", camera.blur ? 1 : 0).set("strength", camera.blurStrength).set("max", camera.blurMax))
      .set(
          "mute_loop",
          feature(1).set("loop_enable", camera.loopEnable ? 1 : 0).set("capture_enable", camera.captureEnable ? 1 : 0));
  return status;
}

// m_send returns nothing, so the "sent" event means that the text was handed over, not that it
// arrived.
void PhoneSession::send(int cmd, const JsonValue* data) {
  m_send(commandText(cmd, data));
  m_report(JsonValue::object().set("phone", "sent").set("cmd", cmd));
}

// The refused command travels inside the data, while the outer command is CMD_ERROR_STATUS:
// refusing a resume gives cmd 65535 with data code 4 and cmd 12.
void PhoneSession::sendError(int code, int cmd) {
  const JsonValue data = JsonValue::object().set("code", code).set("cmd", cmd);
  send(CMD_ERROR_STATUS, &data);
}

// Only the heartbeat time is reset here; a stream or flags left from an earlier link are cleared
// by abandon(). When the phone opens, m_handshaken is not set yet: that waits for the plug-in's
// reply with isReply 1.
void PhoneSession::onLinked(Clock::time_point now) {
  m_lastHeartbeat = now;
  if (!m_options.openHandshake) {
    return;
  }
  const JsonValue data = JsonValue::object()
                             .set("minL", m_options.minVersion)
                             .set("maxL", m_options.maxVersion)
                             .set("heartbeat", 1)
                             .set("isReply", 0);
  send(CMD_HANDSHAKING, &data);
}

// A text that is no JSON object is reported but not answered, as it holds no command to refer to.
// An object without a usable cmd reads as -1 and ends in the default branch, which answers with
// kErrorNotNow.
void PhoneSession::onProtocolText(const std::string& text, Clock::time_point now) {
  std::string error;
  const std::optional<JsonValue> command = JsonValue::parse(text, &error);
  if (!command || !command->isObject()) {
    m_report(JsonValue::object().set("phone", "bad-message").set("error", error));
    return;
  }
  const int cmd = intMember(*command, "cmd", -1);
  const JsonValue* found = command->find("data");
  const JsonValue data = found != nullptr ? *found : JsonValue::object();
  m_report(JsonValue::object().set("phone", "received").set("cmd", cmd));

  switch (cmd) {
    case CMD_HANDSHAKING:
      onHandshake(data, now);
      break;
    case CMD_START_RTSP:
      if (!m_handshaken) {
        sendError(kErrorNotNow, cmd);
      } else if (m_options.errorStatus) {
        sendError(*m_options.errorStatus, cmd);
      } else {
        // Clamped before the cast, so 70000 becomes 65535 instead of wrapping to 4464. A missing
        // or negative port becomes 0, which startStream() refuses.
        startStream(static_cast<uint16_t>(std::clamp(intMember(data, "port", 0), 0, 65535)), "start");
      }
      break;
    case CMD_STOP:
      // The flags are cleared even when no stream was running, and the command gets no reply.
      stopStream("stop");
      m_handshaken = false;
      m_paused = false;
      break;
    case CMD_CAMERA_DEVICES: {
      // The ids 0 and 1 are the two that CMD_SWITCH_CAMERA toggles between, so this list and that
      // branch must change together.
      JsonValue cameras = JsonValue::array();
      cameras.push(JsonValue::object().set("cameraId", 0)).push(JsonValue::object().set("cameraId", 1));
      send(CMD_CAMERA_DEVICES, &cameras);
      break;
    }
    case CMD_CAMERA_STATUS:
      // Answered without a handshake, unlike the control commands below.
      sendCameraStatus();
      break;
    case CMD_SWITCH_CAMERA:
    case CMD_SWITCH_MUTE:
    case CMD_SWITCH_FLASH:
    case CMD_CHANGE_ANGLE:
    case CMD_CHANGE_ZOOM:
    case CMD_CHANGE_TRACKING:
    case CMD_CHANGE_BLUR:
    case CMD_MUT_LOOP:
      onControl(cmd, data);
      break;
    case CMD_PAUSE_CAMERA:
      // Pausing ends the stream entirely and only remembers that it may be resumed. Resuming is a
      // full new start, for which the plug-in has to name a port again.
      if (!streaming()) {
        sendError(kErrorNotNow, cmd);
        break;
      }
      stopStream("pause");
      m_paused = true;
      break;
    case CMD_RESUME_CAMERA:
      if (!m_paused) {
        sendError(kErrorNotNow, cmd);
        break;
      }
      // Cleared before the start is tried: if it fails, a second resume is refused, but
      // CMD_START_RTSP still works because the handshake stands.
      m_paused = false;
      startStream(static_cast<uint16_t>(std::clamp(intMember(data, "port", 0), 0, 65535)), "resume");
      break;
    case CMD_HEARTBEAT:
      // Noted even when answers are switched off, so the no-heartbeat fault does not make the
      // phone's own watch fire.
      m_lastHeartbeat = now;
      if (m_options.answerHeartbeats) {
        send(CMD_HEARTBEAT);
      }
      break;
    case CMD_WEBRTC_ANSWER:
    case CMD_WEBRTC_CANDIDATE:
      onWebRtcMessage(cmd, data);
      break;
    case CMD_ERROR_STATUS: {
      const int code = data.isObject() ? intMember(data, "code", 0) : 0;
      m_report(JsonValue::object()
                   .set("phone", "error-status")
                   .set("code", code)
                   .set("cmd", data.isObject() ? intMember(data, "cmd", -1) : -1));
      // A refusal while setting up ends the attempt; the phone waits for a new handshake.
      if (!streaming()) {
        m_handshaken = false;
      }
      break;
    }
    default:
      sendError(kErrorNotNow, cmd);
      break;
  }
}

// Serves both directions of the handshake. With isReply 1 the plug-in is answering and the stream
// starts here; any other value, a missing one included, means that the plug-in opens. Its
// abilities are read before the split because startStream() depends on them, and a missing
// supportedMediaFormat counts as 1.
void PhoneSession::onHandshake(const JsonValue& data, Clock::time_point now) {
  m_supportedMediaFormat = intMember(data, "supportedMediaFormat", 1);
  m_pluginWebRtc = intMember(data, "supportedWebRTC", 0) == 1;
  m_heartbeatAgreed = intMember(data, "heartbeat", 0) == 1;
  const int isReply = intMember(data, "isReply", -1);
  if (isReply == 1) {
    // The plug-in answers the phone's handshake and names its port: the stream follows at once.
    m_handshaken = true;
    afterHandshake(now);
    // In this direction no stream request was received, so the error names CMD_START_RTSP, the
    // command that the start stands for.
    if (m_options.errorStatus) {
      sendError(*m_options.errorStatus, CMD_START_RTSP);
      return;
    }
    startStream(static_cast<uint16_t>(std::clamp(intMember(data, "port", 0), 0, 65535)), "start");
    return;
  }
  // The plug-in opens: answer with this phone's versions (the plug-in judges them) and wait for its
  // stream request.
  stopStream("new-handshake");
  const JsonValue answer = JsonValue::object()
                               .set("minL", m_options.minVersion)
                               .set("maxL", m_options.maxVersion)
                               .set("heartbeat", 1)
                               .set("isReply", 1);
  send(CMD_HANDSHAKING, &answer);
  m_handshaken = true;
  afterHandshake(now);
}

// Restarts the heartbeat watch, so silence before the handshake does not count. The malformed
// texts go straight to m_send and bypass send(): the first cannot be parsed, the second is well
// formed but carries 99, which is not among the Command values.
void PhoneSession::afterHandshake(Clock::time_point now) {
  m_lastHeartbeat = now;
  m_paused = false;
  if (m_options.malformed) {
    m_send("{this is no JSON");
    m_send(commandText(99));
    m_report(JsonValue::object().set("phone", "sent-malformed"));
  }
}

// Starts or restarts the stream, with WebRTC preferred when it is asked for and possible, else
// SRTP. Each failure is reported and answered with kErrorStreamFailed for CMD_START_RTSP, also
// when a resume led here. The text in why only goes into the events.
void PhoneSession::startStream(uint16_t port, const char* why) {
  if (port == 0) {
    m_report(JsonValue::object().set("stream", "failed").set("error", "the plug-in named no port"));
    sendError(kErrorStreamFailed, CMD_START_RTSP);
    return;
  }
  // The bit of value 2 in supportedMediaFormat stands for H.265. With "auto", a format of 3 and a
  // working encoder give H.265, while a format of 1 gives H.264. An explicit "h265" consults
  // neither the bit nor the encoder.
  const bool h265 = m_options.codec == "h265" ||
                    (m_options.codec == "auto" && (m_supportedMediaFormat & 2) != 0 && m_stream.canEncodeH265());
  if (m_options.codec == "h265" && (m_supportedMediaFormat & 2) == 0) {
    // Kept as asked (a test of the plug-in's refusal), but never silently: the plug-in will not decode it.
    m_report(JsonValue::object()
                 .set("stream", "warning")
                 .set("error", "the plug-in cannot decode H.265 here (its supportedMediaFormat is " +
                                   std::to_string(m_supportedMediaFormat) +
                                   "); streaming it anyway as --codec h265 asks; use --codec auto or h264"));
  }
  // Without a WebRTC sender the SRTP path is taken with no event; a plug-in that did not offer
  // WebRTC gets one, and then SRTP follows.
  if (m_options.webrtc && m_webrtc != nullptr) {
    if (m_pluginWebRtc) {
      startWebRtc(h265, why);
      return;
    }
    m_report(JsonValue::object().set("stream", "webrtc-refused").set("error", "the plug-in takes no WebRTC"));
  }
  // Drawn anew for each start, resumes included, because an SRTP key used for a second stream
  // could repeat its keystream. The 30 bytes become 40 base64 characters.
  const std::optional<std::string> keySalt = vclink::SecureRandom::bytes(kSrtpKeySaltBytes);
  if (!keySalt) {
    m_report(JsonValue::object().set("stream", "failed").set("error", "no random bytes for the SRTP key"));
    sendError(kErrorStreamFailed, CMD_START_RTSP);
    return;
  }
  const std::string key = vclink::Base64::encode(*keySalt);
  m_stream.stop();
  StreamInfo info;
  std::string error;
  // Set before start(), so that the stream begins with the camera's current state.
  m_stream.setLook(CameraLook{m_camera.cameraId, m_camera.flash, m_camera.zoom});
  if (!m_stream.start(m_options.streamAddress, port, key, h265, &info, &error)) {
    m_report(JsonValue::object().set("stream", "failed").set("error", error));
    sendError(kErrorStreamFailed, CMD_START_RTSP);
    return;
  }
  // Built after start() has succeeded, since the size, format and parameter sets come from the
  // info it fills.
  JsonValue announcement = JsonValue::object();
  announcement.set("prefix", "srtp://")
      .set("url", m_options.streamAddress)
      .set("port", static_cast<int>(port))
      .set("w", info.width)
      .set("h", info.height)
      .set("cameraId", m_camera.cameraId)
      .set("key", key)
      .set("mediaFormat", info.mediaFormat)
      .set("parametersSet", info.parametersSet);
  send(CMD_START_RTSP, &announcement);
  m_report(JsonValue::object()
               .set("stream", "started")
               .set("why", why)
               .set("port", static_cast<int>(port))
               .set("codec", info.mediaFormat == 2 ? "h265" : "h264")
               .set("width", info.width)
               .set("height", info.height));
  if (m_options.askWebcamTab) {
    send(CMD_SWITCH_TO_WEBCAM_TAB);
  }
}

// Stops both senders first, as either may be running from an earlier start. No port is needed: the
// offer takes its place in the announcement. The event says "offered" because the stream counts as
// started only once onWebRtcMessage() has taken the plug-in's answer.
void PhoneSession::startWebRtc(bool h265, const char* why) {
  m_stream.stop();
  m_webrtc->stop();
  m_webrtc->setLook(CameraLook{m_camera.cameraId, m_camera.flash, m_camera.zoom});
  std::string offer;
  std::string error;
  if (!m_webrtc->offer(h265, &offer, &error)) {
    m_report(JsonValue::object().set("stream", "failed").set("error", error));
    sendError(kErrorStreamFailed, CMD_START_RTSP);
    return;
  }
  JsonValue announcement = JsonValue::object();
  announcement.set("isWebRTC", 1).set("webRTCData", offer).set("cameraId", m_camera.cameraId);
  send(CMD_START_RTSP, &announcement);
  m_report(JsonValue::object()
               .set("stream", "offered")
               .set("why", why)
               .set("transport", "webrtc")
               .set("codec", h265 ? "h265" : "h264"));
  if (m_options.askWebcamTab) {
    send(CMD_SWITCH_TO_WEBCAM_TAB);
  }
}

// An answer or a candidate fits only while the sender runs, that is after an offer, and it needs a
// text that is not empty. A candidate is handed on with neither reply nor event.
void PhoneSession::onWebRtcMessage(int cmd, const JsonValue& data) {
  const std::optional<std::string> text = data.isObject() ? data.getString("webRTCData") : std::nullopt;
  if (m_webrtc == nullptr || !m_webrtc->running() || !text || text->empty()) {
    sendError(kErrorNotNow, cmd);
    return;
  }
  if (cmd == CMD_WEBRTC_CANDIDATE) {
    m_webrtc->addRemoteCandidate(*text);
    return;
  }
  std::string error;
  // A bad answer stops the sender but keeps the handshake, so the plug-in can simply request the
  // stream again.
  if (!m_webrtc->takeAnswer(*text, &error)) {
    m_report(JsonValue::object().set("stream", "failed").set("error", error));
    m_webrtc->stop();
    sendError(kErrorStreamFailed, CMD_START_RTSP);
    return;
  }
  m_report(JsonValue::object().set("stream", "started").set("transport", "webrtc"));
}

// Does nothing and reports nothing when no stream runs, so callers need not check first.
// m_handshaken and m_paused are left to them, since a pause and a stop treat these differently.
void PhoneSession::stopStream(const char* why) {
  if (!streaming()) {
    return;
  }
  if (m_webrtc != nullptr) {
    m_webrtc->stop();
  }
  m_stream.stop();
  m_report(JsonValue::object().set("stream", "stopped").set("why", why));
}

// Each accepted command ends in the shared tail, which answers with the whole status. The plug-in
// thus learns the value really taken: a zoom of 200 comes back as 80, the default zoomMax. A
// refused command returns early and changes nothing.
void PhoneSession::onControl(int cmd, const JsonValue& data) {
  if (!m_handshaken) {
    sendError(kErrorNotNow, cmd);
    return;
  }
  CameraState& camera = m_camera;
  switch (cmd) {
    case CMD_SWITCH_CAMERA:
      camera.cameraId = camera.cameraId == 0 ? 1 : 0;
      break;
    case CMD_SWITCH_MUTE:
      camera.mute = !camera.mute;
      break;
    case CMD_SWITCH_FLASH:
      camera.flash = !camera.flash;
      break;
    case CMD_CHANGE_ANGLE: {
      // A missing state reads as -1, which is not in kAngles, so it is refused just like an
      // unknown angle such as 3.
      const int angle = intMember(data, "state", -1);
      if (std::find(std::begin(kAngles), std::end(kAngles), angle) == std::end(kAngles)) {
        sendError(kErrorNoAbility, cmd);
        return;
      }
      camera.angle = angle;
      break;
    }
    case CMD_CHANGE_ZOOM:
      // A missing state keeps the current zoom.
      camera.zoom = std::clamp(intMember(data, "state", camera.zoom), 0, camera.zoomMax);
      break;
    case CMD_CHANGE_TRACKING:
      // A missing state switches tracking off, whereas a missing sensitivity or size keeps its old
      // value.
      camera.tracking = intMember(data, "state", 0) == 1;
      camera.trackingSensitivity = intMember(data, "sensitivity", camera.trackingSensitivity);
      camera.trackingSize = intMember(data, "size", camera.trackingSize);
      break;
    case CMD_CHANGE_BLUR:
      camera.blurStrength = std::clamp(intMember(data, "state", 0), 0, camera.blurMax);
      camera.blur = camera.blurStrength > 0;
      break;
    case CMD_MUT_LOOP:
      // The two members work differently: loop_toggle flips the loop, so sending it twice undoes
      // it, while capture_enable sets its value directly. Anything but 0 or 1, the -1 of a missing
      // member included, leaves the capture setting alone.
      if (intMember(data, "loop_toggle", 0) == 1) {
        camera.loopEnable = !camera.loopEnable;
      }
      if (const int capture = intMember(data, "capture_enable", -1); capture == 0 || capture == 1) {
        camera.captureEnable = capture == 1;
      }
      break;
    default:
      return;
  }
  // The look goes to both senders whether or not they run, and holds only camera, flash and zoom;
  // the other features show in the status alone.
  m_stream.setLook(CameraLook{camera.cameraId, camera.flash, camera.zoom});
  if (m_webrtc != nullptr) {
    m_webrtc->setLook(CameraLook{camera.cameraId, camera.flash, camera.zoom});
  }
  sendCameraStatus();
}

void PhoneSession::sendCameraStatus() {
  const JsonValue status = statusJson(m_camera);
  send(CMD_CAMERA_STATUS, &status);
}

// Has to be called regularly, as nothing else notices the silence. The watch works only while a
// stream runs and only if the plug-in's handshake said heartbeat 1. The comparison is strict: with
// the default of 45, exactly 45 seconds still pass and the first tick beyond them stops the
// stream.
void PhoneSession::onTick(Clock::time_point now) {
  if (!m_heartbeatAgreed || !streaming()) {
    return;
  }
  if (now - m_lastHeartbeat > std::chrono::seconds(m_options.heartbeatWatchSeconds)) {
    m_report(JsonValue::object().set("phone", "heartbeat-lost"));
    stopStream("heartbeat-lost");
    m_handshaken = false;
  }
}

// Sends nothing over the link, though a running stream still gives its "stopped" event. The
// camera's state and the abilities from the last handshake stay; the next handshake overwrites the
// latter.
void PhoneSession::abandon() {
  stopStream("abandoned");
  m_handshaken = false;
  m_paused = false;
}

}  // namespace vcamphone
