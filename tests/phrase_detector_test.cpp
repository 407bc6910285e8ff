// The phrase detector in the rooms a user meets: recorded speech of four
// speakers and Mandarin over noise, hum, music, typing, key clicks, voices
// behind the speaker, rising, stepping and stopping backgrounds, quiet and
// clipping microphones (the table is made in tests/support/conditions.cpp).
// The rows held out of the detector's tuning are a test of their own.
#include "core/phrase_detector.h"
#include "conditions.h"

#include <algorithm>
#include <optional>
#include <span>

#include <gtest/gtest.h>

namespace vocix {
namespace {

// Every row of the table in (or held out of) the tuning; having selected none fails.
void expect_every_row(bool held_out) {
    std::size_t rows_checked = 0;
    for (const test::Condition& row : test::conditions()) {
        if (row.held_out != held_out) continue;
        ++rows_checked;
        const test::Detection found = test::detect_phrase(row);
        const test::Verdict verdict = test::judge(row, found);
        if (!row.has_speech) {
            EXPECT_TRUE(verdict.pass) << row.name << ": " << verdict.why << "; a phrase from " << found.onset
                                      << " s to " << found.end << " s, decided at " << found.completed_at << " s";
            continue;
        }
        if (row.known_limit) {  // shown as it is; it may not get worse
            EXPECT_TRUE(found.complete) << row.name;
            EXPECT_LE(verdict.missing_end, 0.1) << row.name;
            EXPECT_LE(verdict.missing_start, 0.05) << row.name;
            continue;
        }
        EXPECT_TRUE(verdict.pass) << row.name << ": " << verdict.why << "; completed " << found.complete << ", onset "
                                  << found.onset - row.speech_start << " s, end " << found.end - row.speech_end
                                  << " s from the speech; missing " << verdict.missing_start << " s at the start, "
                                  << verdict.missing_end << " s at the end; decided " << verdict.request_after
                                  << " s after the last sound";
    }
    EXPECT_GT(rows_checked, 0u) << "no row of the condition table was " << (held_out ? "held out" : "in the tuning");
}

TEST(phrase_detector, takes_the_whole_phrase_in_time_in_every_condition_and_nothing_from_backgrounds) {
    expect_every_row(false);
}

TEST(phrase_detector, does_as_well_in_the_conditions_held_out_of_its_tuning) { expect_every_row(true); }

// A phrase sent while it is heard: on every row that gives one, the voice in
// sight starts where the phrase will (or up to the pre-roll before it), what
// is sure before the decision is the phrase all but its last frames, and
// what was sure never runs more than the pause past the phrase's end. A
// background alone never has voice in sight: it opens no request.
TEST(phrase_detector, tells_where_the_phrase_begins_and_how_much_of_it_is_sure_as_it_is_heard) {
    for (const test::Condition& row : test::conditions()) {
        if (row.endless) continue;
        SCOPED_TRACE(row.name);
        if (!row.has_speech) {
            PhraseDetector detector;
            bool in_sight = false;
            for (std::size_t at = 0; at < row.samples.size(); at += PhraseDetector::frame_samples) {
                detector.feed(std::span(row.samples)
                                  .subspan(at, std::min(PhraseDetector::frame_samples, row.samples.size() - at)));
                in_sight = in_sight || detector.start_sample().has_value();
            }
            EXPECT_FALSE(in_sight);
            continue;
        }
        PhraseDetector detector;
        const std::span<const std::int16_t> all(row.samples);
        std::optional<std::size_t> first_start;
        std::size_t sure_before = 0, most_sure = 0, restarts = 0;
        for (std::size_t at = 0; at < all.size() && !detector.complete(); at += 37) {
            sure_before = detector.sure_sample();
            detector.feed(all.subspan(at, std::min<std::size_t>(37, all.size() - at)));
            most_sure = std::max(most_sure, detector.sure_sample());
            // Where the request open now began: a start that lapses, or moves
            // before it or past its pre-roll, opens another.
            const std::optional<std::size_t> now_start = detector.start_sample();
            if (!now_start || (first_start && (*now_start < *first_start ||
                                               *now_start > *first_start + PhraseDetector::preroll_samples))) {
                if (first_start) ++restarts;
                first_start.reset();
            }
            if (now_start && !first_start) first_start = now_start;
        }
        ASSERT_TRUE(detector.complete());
        const std::size_t start = *detector.start_sample(), end = detector.sure_sample();
        const std::vector<std::int16_t> phrase = detector.phrase();
        EXPECT_EQ(start + phrase.size(), end);
        EXPECT_TRUE(std::equal(phrase.begin(), phrase.end(), detector.samples(start, end).begin()));
        ASSERT_TRUE(first_start);
        EXPECT_LE(*first_start, start);
        EXPECT_LE(start - *first_start, PhraseDetector::preroll_samples);
        // Left at the decision: the last frames, the decay of the last word.
        EXPECT_LE(end - std::min(end, sure_before), PhraseDetector::sample_rate / 10);
        EXPECT_LE(most_sure - end, std::size_t{PhraseDetector::end_frames} * PhraseDetector::frame_samples);
    }
}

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
