/*
 * Checks how codec parameter sets are read from JSON and written out again as log text and JSON.
 * The format number passed to MediaParametersSet::fromJson decides which of the two member sets,
 * H.264 or H.265, is filled, while the other keeps its defaults. The second test builds the sets
 * directly, without parsing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/CJSonObject.h"
#include "protocol/MediaParametersSet.h"

namespace {

std::unique_ptr<MediaParametersSet> build(const std::string& text, uint32_t format) {
  CJSonObject json;
  // A parse failure is reported but does not stop the helper, so further failures may follow from
  // the same bad text.
  EXPECT_TRUE(json.Parse(text)) << text;
  return MediaParametersSet::fromJson(json, format);
}

TEST(MediaParametersSet, ReadsTheSetOfTheFormatsCodec) {
  const auto h265 = build(R"({"VPS":"dg==","SPS":"cw==","PPS":"cA==","profile":1,"level":120,"tier":0})", 2);
  EXPECT_EQ(h265->m_mediaFormat, 2u);
  EXPECT_TRUE(h265->isH265());
  EXPECT_EQ(h265->m_h265.m_vps, "dg==");
  EXPECT_EQ(h265->m_h265.m_sps, "cw==");
  EXPECT_EQ(h265->m_h265.m_pps, "cA==");
  EXPECT_EQ(h265->m_h265.m_level, 120);
  EXPECT_TRUE(h265->m_h265.isValid());
  EXPECT_TRUE(h265->m_h264.m_sps.empty());

  // Lenient numbers: 93.7 is cut to 93, the string "1" does not count as a number and leaves tier
  // at 0, and the absent profile stays 1. The missing PPS alone makes the set invalid.
  const auto partial = build(R"({"VPS":"dg==","SPS":"cw==","level":93.7,"tier":"1"})", 2);
  EXPECT_TRUE(partial->m_h265.m_pps.empty());
  EXPECT_FALSE(partial->m_h265.isValid());
  EXPECT_EQ(partial->m_h265.m_profile, 1);
  EXPECT_EQ(partial->m_h265.m_level, 93);
  EXPECT_EQ(partial->m_h265.m_tier, 0);

  // Member names match in lower case too, and format 1 leaves the VPS unread although it is
  // present.
  const auto h264 = build(R"({"sps":"Z0I=","pps":"aM4=","VPS":"dg=="})", 1);
  EXPECT_EQ(h264->m_h264.m_sps, "Z0I=");
  EXPECT_EQ(h264->m_h264.m_pps, "aM4=");
  EXPECT_TRUE(h264->m_h264.isValid());
  EXPECT_TRUE(h264->m_h265.m_vps.empty());

  // Format 3 reads the H.264 set but is H.265 for the SDP file, which then has the H.265 defaults.
  const auto both = build(R"({"SPS":"Z0I=","PPS":"aM4=","VPS":"dg==","level":60})", 3);
  EXPECT_EQ(both->m_h264.m_sps, "Z0I=");
  EXPECT_TRUE(both->isH265());
  EXPECT_TRUE(both->m_h265.m_vps.empty());
  // The text says 60; 90 shows that the H.265 members were not read at all.
  EXPECT_EQ(both->m_h265.m_level, 90);

  // Format 0 selects neither set, even with complete parameters in the text.
  const auto none = build(R"({"SPS":"Z0I=","PPS":"aM4=","VPS":"dg=="})", 0);
  EXPECT_TRUE(none->m_h264.m_sps.empty());
  EXPECT_TRUE(none->m_h265.m_vps.empty());
  EXPECT_FALSE(none->isH265());
}

TEST(ParametersSet, DescribesAndPrintsItself) {
  const H264ParametersSet h264("Z0I=", "aM4=");
  EXPECT_EQ(h264.toString(), "SPS:Z0I=, PPS:aM4=");
  EXPECT_EQ(h264.toJson()->ToString(), R"({"PPS":"aM4=","SPS":"Z0I="})");
  EXPECT_FALSE(H264ParametersSet("Z0I=", "").isValid());

  // The profile number runs straight into "level" with no separator; the comparison is exact, so
  // the text must stay so.
  EXPECT_EQ(H265ParametersSet().toString(), "VPS:, SPS:, PPS:, profile1level:90, tier:0");
  const H265ParametersSet h265("dg==", "cw==", "cA==", 2, 93, 1);
  EXPECT_EQ(h265.toString(), "VPS:dg==, SPS:cw==, PPS:cA==, profile2level:93, tier:1");
  // JSON members are compared in order as well: PPS comes before SPS here.
  EXPECT_EQ(h265.toJson()->ToString(), R"({"VPS":"dg==","PPS":"cA==","SPS":"cw==","profile":2,"level":93,"tier":1})");
  EXPECT_FALSE(H265ParametersSet("dg==", "cw==", "", 1, 90, 0).isValid());
}

}  // namespace
