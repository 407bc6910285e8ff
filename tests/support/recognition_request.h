// The check that the tests of the voice command make of the request sent to
// the google recognizer, in-process or by the real program.
#pragma once

#include "fake_services.h"
#include "flac_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vocix::test {

// The request asks for zh-TW with `key` and carries 16 kHz mono FLAC: the
// phrase of `phrase_seconds` with a little before and after it (under 0.8 s
// more), loud enough to be speech rather than the silence around it.
inline void expect_recognition_request(const Recorded& request, const std::string& key, double phrase_seconds) {
    EXPECT_EQ(request.param("lang"), "zh-TW");
    EXPECT_EQ(request.param("key"), key);
    const auto type = request.headers.find("Content-Type");
    ASSERT_NE(type, request.headers.end()) << "no Content-Type";
    EXPECT_EQ(type->second, "audio/x-flac; rate=16000");
    const DecodedFlac audio = decode_flac(request.body);
    ASSERT_TRUE(audio.ok) << "the body is not FLAC (" << request.body.size() << " bytes)";
    EXPECT_EQ(audio.sample_rate, 16000u);
    EXPECT_EQ(audio.channels, 1u);
    ASSERT_FALSE(audio.samples.empty());
    const double seconds = double(audio.samples.size()) / 16000;
    EXPECT_GT(seconds, phrase_seconds);
    EXPECT_LT(seconds, phrase_seconds + 0.8);
    double squares = 0;
    for (const auto s : audio.samples) squares += double(s) * s;
    EXPECT_GT(std::sqrt(squares / double(audio.samples.size())), 500.0) << "RMS of the phrase sent";
}

}  // namespace vocix::test
