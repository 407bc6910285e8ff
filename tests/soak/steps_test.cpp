// The soak's plan and, for each command and fault, what the program must do.
#include "steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

namespace vocix::soak {

// GoogleTest finds this through the namespace of Expected, so it must stay outside the unnamed
// namespace below. Key 3 without a fault prints as {out "test...."; err; tts 1, asr 0, writes
// temp.mp3, repeats}.
void PrintTo(const Expected& e, std::ostream* os) {
    // The space comes before each line, so an empty list adds nothing; "…" marks a text of which
    // only the start is known.
    const auto print = [os](const std::vector<Line>& lines) {
        for (const Line& line : lines) *os << " \"" << line.text << (line.start_only ? "…" : "") << "\"";
    };
    *os << "{out";
    print(e.out);
    *os << "; err";
    print(e.err);
    *os << "; tts " << e.tts << ", asr " << e.asr << ", writes " << file_name(e.written)
        << (e.repeats ? ", repeats" : "") << "}";
}

namespace {

// Must be the same number as in `refused`, because expected() builds its own text from this one
// and the two are compared.
constexpr int port = 4242;
// Must stay above tts_closed and asr_closed, which are built from it: objects in one source file
// are initialised in the order of their definitions, and those two would otherwise read a string
// that does not exist yet.
const std::string refused = "Failed to connect to 127.0.0.1 port 4242";
const Line say{"Say ..."};
// These messages are written out again instead of being taken from steps.cpp, so a new wording has
// to be entered in both places, and a slip in one of them fails a row.
const Line tts_500{"google (VOCIX_TTS_URL): speech synthesis failed: HTTP 500; no other synthesizer is left"};
const Line tts_html{
    "google (VOCIX_TTS_URL): speech synthesis failed: the answer is not MP3 audio (text/html); no other synthesizer is "
    "left"};
const Line tts_huge{
    "google (VOCIX_TTS_URL): speech synthesis failed: the answer is larger than 8 MB; no other synthesizer is left"};
// Line's operator== compares start_only as well as the text, so expected() must also mark this
// line as a start.
const Line tts_closed{"google (VOCIX_TTS_URL): speech synthesis failed: " + refused, true};
const Line asr_500{"No response : recognition request failed: HTTP 500"};
const Line asr_html{"No response : recognition answer is not valid JSON"};
const Line asr_huge{"No response : recognition request failed: the answer is larger than 1 MB"};
const Line asr_closed{"No response : recognition request failed: " + refused, true};

TEST(soak_steps, each_command_and_fault_has_its_outcome) {
    const struct {
        // A fault or heard left out of a row takes its default, none or text. Rows that pair a
        // recognition failure with reply_123 show that the phrase then has no effect.
        Step step;
        // Filled by position: out, err, tts, asr, written, repeats. As tts and asr have the same
        // type, swapping those fields in Expected would still compile but change what the rows
        // mean. An empty {} is a command that prints, asks and writes nothing.
        Expected want;
    } rows[] = {
        {{Key::t}, {}},
        {{Key::f1}, {}},
        {{Key::one}, {{}, {}, 1, 0, File::temp_mp3, true}},
        {{Key::two}, {{{"t1.mp3"}}, {}, 1, 0, File::t1_mp3, true}},
        {{Key::three}, {{{"test...."}}, {}, 1, 0, File::temp_mp3, true}},
        {{Key::one, Fault::tts_500}, {{}, {tts_500}, 1, 0, File::none, true}},
        {{Key::two, Fault::tts_html}, {{}, {tts_html}, 1, 0, File::none, true}},
        {{Key::two, Fault::closed}, {{}, {tts_closed}, 0, 0, File::none, true}},
        {{Key::three, Fault::tts_500}, {{{"test...."}}, {tts_500}, 1, 0, File::none, true}},
        {{Key::three, Fault::tts_huge}, {{{"test...."}}, {tts_huge}, 1, 0, File::none, true}},
        {{Key::three, Fault::closed}, {{{"test...."}}, {tts_closed}, 0, 0, File::none, true}},
        {{Key::space, Fault::none, Heard::text}, {{say, {"你好嗎"}}, {}, 1, 1, File::temp_mp3, false}},
        {{Key::space, Fault::none, Heard::reply_123}, {{say, {"123"}}, {}, 2, 1, File::temp_mp3, false}},
        {{Key::space, Fault::none, Heard::reply_birthday}, {{say, {"生日快樂"}}, {}, 2, 1, File::temp_mp3, false}},
        {{Key::space, Fault::none, Heard::nothing}, {{say, {"x"}}, {}, 0, 1, File::none, false}},
        {{Key::space, Fault::asr_500}, {{say, asr_500}, {}, 0, 1, File::none, false}},
        {{Key::space, Fault::asr_html}, {{say, asr_html}, {}, 0, 1, File::none, false}},
        {{Key::space, Fault::asr_huge, Heard::reply_123}, {{say, asr_huge}, {}, 0, 1, File::none, false}},
        {{Key::space, Fault::closed, Heard::reply_123}, {{say, asr_closed}, {}, 0, 0, File::none, false}},
        {{Key::space, Fault::tts_500, Heard::text}, {{say, {"你好嗎"}}, {tts_500}, 1, 1, File::none, false}},
        {{Key::space, Fault::tts_html, Heard::reply_birthday},
         {{say, {"生日快樂"}}, {tts_html, tts_html}, 2, 1, File::none, false}},
        {{Key::space, Fault::tts_huge, Heard::reply_123},
         {{say, {"123"}}, {tts_huge, tts_huge}, 2, 1, File::none, false}},
    };
    for (const auto& row : rows) {
        // All rows share the one check below, so this trace is what tells which row failed; it
        // lasts until the end of the loop body.
        SCOPED_TRACE(std::string(key_name(row.step.key)) + ", " + fault_name(row.step.fault) + ", heard \"" +
                     heard_text(row.step.heard) + "\"");
        EXPECT_EQ(expected(row.step, port), row.want);
    }
}

TEST(soak_steps, the_plan_is_fixed_and_its_warm_up_meets_every_key_fault_and_answer) {
    // Well past the 22 fixed steps: 278 are drawn, and the last of those is overwritten with a
    // good key 1.
    const std::vector<Step> plan = make_plan(300);
    // ASSERT ends the test on a wrong size, because the code below indexes into the warm-up and
    // calls back().
    ASSERT_EQ(plan.size(), 300u);
    const std::vector<Step> again = make_plan(300);
    // Step has no operator==, so its fields are compared one by one and a new field must be added
    // here. This form of std::equal takes its length from `plan`, so `again` must be at least as
    // long.
    EXPECT_TRUE(std::equal(plan.begin(), plan.end(), again.begin(), [](const Step& a, const Step& b) {
        return a.key == b.key && a.fault == b.fault && a.heard == b.heard;
    }));

    std::set<Key> keys;
    std::set<Fault> faults;
    std::set<Heard> heard;
    for (std::size_t i = 0; i < warm_up_commands; ++i) {
        keys.insert(plan[i].key);
        faults.insert(plan[i].fault);
        // Only a Space without a fault counts as meeting an answer: after a failed recognition the
        // phrase is not used, and after a failed synthesis the echo and reply are not spoken.
        if (plan[i].key == Key::space && plan[i].fault == Fault::none) heard.insert(plan[i].heard);
    }
    // The three sizes are the numbers of values in Key, Fault (with `none`) and Heard. A value
    // added to one of them needs a warm-up step as well as a higher number here.
    EXPECT_EQ(keys.size(), 6u);
    EXPECT_EQ(faults.size(), 8u);
    EXPECT_EQ(heard.size(), 4u);
    // Memory is measured after command 20 and after the last: both a good key 1.
    for (const Step& step : {plan[warm_up_commands - 1], plan.back()}) {
        EXPECT_EQ(step.key, Key::one);
        EXPECT_EQ(step.fault, Fault::none);
    }

    int failing = 0;
    for (const Step& step : plan) {
        // The comparison adds 1 for a step with a fault and 0 for one without.
        failing += step.fault != Fault::none;
        if (step.key == Key::t || step.key == Key::f1) {
            EXPECT_EQ(step.fault, Fault::none);
        } else if (step.key != Key::space) {
            // `closed` is allowed, since it stops the synthesis too; a recognition fault would
            // leave these keys working while the step counted as failing.
            EXPECT_TRUE(step.fault != Fault::asr_500 && step.fault != Fault::asr_html && step.fault != Fault::asr_huge);
        } else if (step.fault == Fault::tts_500 || step.fault == Fault::tts_html || step.fault == Fault::tts_huge) {
            EXPECT_NE(step.heard, Heard::nothing);  // a failing synthesis needs something heard to echo
        }
    }
    // The bounds are 60 and 100. The warm-up holds 11 faults and the 277 random steps that remain
    // give about a quarter, near 69, so some 80 are likely. The plan is fixed, so the result does
    // not vary between runs.
    EXPECT_GT(failing, 300 / 5);
    EXPECT_LT(failing, 300 / 3);
}

// What was seen, against what one run of the step does.
TEST(soak_steps, the_judge_counts_the_runs_of_a_held_key_and_finds_what_is_wrong) {
    // Two different contents are enough to tell a kept file from a rewritten one: temp.mp3 counts
    // as rewritten when it holds boop.
    const std::string beep = "beep", boop = "boop";
    // temp.mp3 held beep, t1.mp3 boop; the fake last served boop.
    const auto seen = [&](std::vector<std::string> out, std::vector<std::string> err, std::size_t tts, std::size_t asr,
                          std::string temp_now, std::string t1_now) {
        // Filled by position: out, err, tts, asr, temp_before, temp_now, t1_before, t1_now,
        // served. For t1.mp3, boop is both the earlier content and the last speech, so it suits a
        // key that writes that file and a key that leaves it alone.
        return Observed{std::move(out), std::move(err),    tts, asr, beep, std::move(temp_now),
                        boop,           std::move(t1_now), boop};
    };
    // Starts with the text of tts_closed and goes on after the port, so it passes only because
    // that line is compared by its start.
    const std::string connect_error =
        "google (VOCIX_TTS_URL): speech synthesis failed: " + refused + " after 0 ms: Couldn't connect to server";
    // Each case pairs a step with a made-up observation; the expectation is not written here but
    // comes from expected(), which the table test above checks separately.
    const struct {
        const char* name;
        Step step;
        Observed seen;
        // Checked even when a problem is expected. Two "t1.mp3" lines with one request count as 2
        // runs, and the problem is then that 1 request is not 2. Space does not repeat, so its
        // doubled output still counts as 1 run.
        std::size_t runs;
        // Only the start is given because "unexpected" is followed by a listing of all that was
        // seen.
        const char* problem;  // the start of the problem found, "" for none
    } cases[] = {
        {"key 2 held through three runs",
         {Key::two},
         seen({"t1.mp3", "t1.mp3", "t1.mp3"}, {}, 3, 0, beep, boop),
         3,
         ""},
        {"key 2: a line without a request",
         {Key::two},
         seen({"t1.mp3", "t1.mp3"}, {}, 1, 0, beep, boop),
         2,
         "unexpected"},
        {"key 1 missed", {Key::one}, seen({}, {}, 0, 0, beep, boop), 0, "unexpected"},
        {"key 1 spoke", {Key::one}, seen({}, {}, 1, 0, boop, boop), 1, ""},
        {"key 1 kept the old temp.mp3",
         {Key::one},
         seen({}, {}, 1, 0, beep, boop),
         1,
         "temp.mp3 is not the speech last served"},
        {"key 2 wrote temp.mp3 too", {Key::two}, seen({"t1.mp3"}, {}, 1, 0, boop, boop), 1, "temp.mp3 changed"},
        {"key 3 failing twice",
         {Key::three, Fault::tts_500},
         seen({"test....", "test...."}, {tts_500.text, tts_500.text}, 2, 0, beep, boop),
         2,
         ""},
        {"key 3 failing, a line short",
         {Key::three, Fault::tts_500},
         seen({"test....", "test...."}, {tts_500.text}, 2, 0, beep, boop),
         2,
         "unexpected"},
        {"key 1 failing wrote t1.mp3",
         {Key::one, Fault::tts_html},
         seen({}, {tts_html.text}, 1, 0, beep, beep),
         1,
         "t1.mp3 changed"},
        {"a refused connection, in libcurl's words",
         {Key::one, Fault::closed},
         seen({}, {connect_error}, 0, 0, beep, boop),
         1,
         ""},
        {"refused on another port",
         {Key::one, Fault::closed},
         seen({},
              {"google (VOCIX_TTS_URL): speech synthesis failed: Failed to connect to 127.0.0.1 port 4243 after 0 ms"},
              0, 0, beep, boop),
         1,
         "unexpected"},
        {"T printed something", {Key::t}, seen({"t"}, {}, 0, 0, beep, boop), 1, "unexpected"},
        {"F1 asked a service", {Key::f1}, seen({}, {}, 1, 0, beep, boop), 1, "unexpected"},
        {"Space echoed and replied",
         {Key::space, Fault::none, Heard::reply_123},
         seen({"Say ...", "123"}, {}, 2, 1, boop, boop),
         1,
         ""},
        {"Space ran twice",
         {Key::space, Fault::none, Heard::reply_123},
         seen({"Say ...", "123", "Say ...", "123"}, {}, 4, 2, boop, boop),
         1,
         "unexpected"},
        {"Space with a stray diagnostic",
         {Key::space, Fault::none, Heard::text},
         seen({"Say ...", "你好嗎"}, {"microphone: overrun"}, 1, 1, boop, boop),
         1,
         "unexpected"},
        {"Space, the echo failed",
         {Key::space, Fault::tts_html, Heard::text},
         seen({"Say ...", "你好嗎"}, {tts_html.text}, 1, 1, beep, boop),
         1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The step goes through the same port as `refused`, so the case with port 4243 differs in
        // the last digit and must be turned down.
        const Verdict verdict = judge(expected(c.step, port), c.seen);
        EXPECT_EQ(verdict.runs, c.runs);
        // An empty text needs its own check: each string starts with "", so the prefix test below
        // would accept any problem where none is wanted.
        if (*c.problem == '\0')
            EXPECT_EQ(verdict.problem, "");
        else
            EXPECT_EQ(verdict.problem.rfind(c.problem, 0), 0u) << verdict.problem;
    }
}

}  // namespace
}  // namespace vocix::soak
