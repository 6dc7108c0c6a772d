/*
 * Holds the SPS and PPS of an H.264 stream as texts.
 */
#pragma once
#include <memory>
#include <string>

#include "protocol/ParametersSet.h"

class H264ParametersSet : public ParametersSet {
 public:
  // Both texts start empty, so isValid() is false until both are filled.
  H264ParametersSet() = default;
  H264ParametersSet(std::string sps, std::string pps) : m_sps(std::move(sps)), m_pps(std::move(pps)) {}

  // "SPS:<sps>, PPS:<pps>"
  std::string toString() const override;
  bool isValid() const override;
  // "PPS", then "SPS".
  std::unique_ptr<CJSonObject> toJson() const override;

  std::string m_sps;
  std::string m_pps;
};
