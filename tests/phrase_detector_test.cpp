// The phrase detector in the rooms a user meets: recorded speech and Mandarin
// over noise, hum, music, typing, rising and stepping backgrounds, quiet and
// clipping microphones (the table is made in tests/support/conditions.cpp).
#include "conditions.h"

#include <gtest/gtest.h>

namespace vocix {
namespace {

TEST(phrase_detector, takes_the_whole_phrase_in_time_in_every_condition_and_nothing_from_backgrounds) {
    for (const test::Condition& row : test::conditions()) {
        const test::Detection found = test::detect_phrase(row);
        const test::Verdict verdict = test::judge(row, found);
        if (!row.has_speech) {
            EXPECT_TRUE(verdict.pass) << row.name << ": a phrase from " << found.onset << " s to " << found.end << " s";
            continue;
        }
        EXPECT_TRUE(verdict.pass) << row.name << ": " << verdict.why << "; completed " << found.complete << ", onset "
                                  << found.onset - row.speech_start << " s, end " << found.end - row.speech_end
                                  << " s from the speech; missing " << verdict.missing_start << " s at the start, "
                                  << verdict.missing_end << " s at the end; decided " << verdict.request_after
                                  << " s after the last sound";
    }
}

}  // namespace
}  // namespace vocix
