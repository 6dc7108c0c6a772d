#include "ProtocolCameraStatusData.h"

#include "host/PluginLog.h"
#include "json/CJSonObject.h"
#include "protocol/ProtocolJsonArray.h"

namespace {

// The feature's member as its own document; false when the status has no member of that name.
bool feature(const CJSonObject& data, const char* name, CJSonObject& out) {
  if (!data.KeyExist(name)) {
    return false;
  }
  data.Get(name, out);
  return true;
}

// A number that counts as "on" only when it is exactly 1; a missing or non-numeric member keeps the field.
void readFlag(const CJSonObject& object, const char* name, bool& field) {
  int32_t value = 0;
  if (object.Get(name, value)) {
    field = value == 1;
  }
}

}  // namespace

ProtocolCameraStatusData::ProtocolCameraStatusData(const CJSonObject& data) {
  data.Get("cameraId", m_cameraId);

  CJSonObject flash;
  if (feature(data, "flash", flash)) {
    flash.Get("ability", m_flashAbility);
    readFlag(flash, "state", m_flashState);
  }

  CJSonObject angle;
  if (feature(data, "angle", angle)) {
    angle.Get("ability", m_angleAbility);
    angle.Get("state", m_angleState);
    if (angle.KeyExist("states")) {
      CJSonObject states;
      angle.Get("states", states);
      for (const std::string& element : jsonArrayElementTexts(states)) {
        m_angleStates.push_back(jsonElementInt32(element, 0));
      }
    } else {
      // Older phones report the angle without the list of values; they always offer these three.
      VC_LOG(3, "ProtocolCameraStatusData", "ProtocolCameraStatusData oler VexaCameraDesktop do NOT have states array");
      m_angleStates = {0, 1, 2};
    }
  }

  CJSonObject zoom;
  if (feature(data, "zoom", zoom)) {
    zoom.Get("ability", m_zoomAbility);
    zoom.Get("state", m_zoomState);
    zoom.Get("max", m_zoomMax);
  }

  CJSonObject mute;
  if (feature(data, "mute", mute)) {
    mute.Get("ability", m_muteAbility);
    readFlag(mute, "state", m_muteState);
  }

  CJSonObject tracking;
  if (feature(data, "tracking", tracking)) {
    tracking.Get("ability", m_trackingAbility);
    readFlag(tracking, "state", m_trackingState);
    tracking.Get("sensitivity", m_trackingSensitivity);
    tracking.Get("size", m_trackingSize);
  }

  CJSonObject blur;
  if (feature(data, "blur", blur)) {
    blur.Get("ability", m_blurAbility);
    readFlag(blur, "state", m_blurState);
    blur.Get("strength", m_blurStrength);
    blur.Get("max", m_blurMax);
  }

  CJSonObject muteLoop;
  if (feature(data, "mute_loop", muteLoop)) {
    muteLoop.Get("ability", m_muteLoopAbility);
    readFlag(muteLoop, "loop_enable", m_loopEnable);
    readFlag(muteLoop, "capture_enable", m_captureEnable);
  }
}
