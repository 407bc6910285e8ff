// The phrase detector in the rooms a user meets: recorded speech of four
// speakers and Mandarin over noise, hum, music, typing, key clicks, voices
// behind the speaker, rising, stepping and stopping backgrounds, quiet and
// clipping microphones (the table is made in tests/support/conditions.cpp).
// The rows held out of the detector's tuning are a test of their own.
#include "core/phrase_detector.h"
#include "conditions.h"

#include <algorithm>
#include <span>

#include <gtest/gtest.h>

namespace vocix {
namespace {

void expect_every_row(bool held_out) {
    for (const test::Condition& row : test::conditions()) {
        if (row.held_out != held_out) continue;
        const test::Detection found = test::detect_phrase(row);
        const test::Verdict verdict = test::judge(row, found);
        if (!row.has_speech) {
            EXPECT_TRUE(verdict.pass) << row.name << ": " << verdict.why << "; a phrase from " << found.onset
                                      << " s to " << found.end << " s, decided at " << found.completed_at << " s";
            continue;
        }
        EXPECT_TRUE(verdict.pass) << row.name << ": " << verdict.why << "; completed " << found.complete << ", onset "
                                  << found.onset - row.speech_start << " s, end " << found.end - row.speech_end
                                  << " s from the speech; missing " << verdict.missing_start << " s at the start, "
                                  << verdict.missing_end << " s at the end; decided " << verdict.request_after
                                  << " s after the last sound";
    }
}

TEST(phrase_detector, takes_the_whole_phrase_in_time_in_every_condition_and_nothing_from_backgrounds) {
    expect_every_row(false);
}

TEST(phrase_detector, does_as_well_in_the_conditions_held_out_of_its_tuning) { expect_every_row(true); }

// Voices that never stop: the phrase is cut at 30 s, pre-roll included, and says so.
TEST(phrase_detector, cuts_a_phrase_that_goes_on_at_30_s) {
    const auto& rows = test::conditions();
    const auto endless = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.endless; });
    ASSERT_NE(endless, rows.end());
    PhraseDetector detector;
    std::size_t fed = 0;
    for (; fed < endless->samples.size() && !detector.complete(); fed += PhraseDetector::frame_samples)
        detector.feed(std::span(endless->samples).subspan(fed, PhraseDetector::frame_samples));
    ASSERT_TRUE(detector.complete()) << "still open after " << fed / PhraseDetector::sample_rate << " s";
    EXPECT_TRUE(detector.cut());
    EXPECT_EQ(detector.phrase().size(), PhraseDetector::longest_phrase_samples);
    EXPECT_EQ(fed - detector.onset_sample() + PhraseDetector::preroll_samples, PhraseDetector::longest_phrase_samples);
}

}  // namespace
}  // namespace vocix
