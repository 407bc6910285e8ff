/*
 * Builds a repeatable list of key presses with faults, works out what the program should print,
 * request and write for one of them, and compares that with what was observed. A step from
 * make_plan() goes into expected(), whose result judge() sets against an Observed to give a
 * Verdict. The three share no state, so the same arguments give the same answer in whatever order
 * they are called. Failure messages are compared word for word, except for a refused connection,
 * so the texts here must follow the program's own.
 */
#include "steps.h"

#include <iterator>

namespace vocix::soak {
namespace {

// splitmix64: the same sequence on every machine and library.
class Sequence {
public:
    // The state moves on by a constant and a copy of it is mixed, so the mixing never feeds back
    // into the state. The sum and the products wrap modulo 2^64, as unsigned arithmetic defines;
    // another width would change the whole plan.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives an index from 0 to n - 1, so `n` must not be 0. A call uses up one number whatever `n`
    // is.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    // A fixed start for each new Sequence: make_plan() creates its own, so a second call draws the
    // same numbers again.
    std::uint64_t state_ = 20240601;
};

// A fault of the synthesis service alone.
bool synthesis_fault(Fault fault) {
    return fault == Fault::tts_500 || fault == Fault::tts_html || fault == Fault::tts_huge;
}
// A closed port stops both services, so it counts here and in recognition_fails().
// synthesis_fault() leaves it out, because there the recognition still works.
bool synthesis_fails(Fault fault) { return synthesis_fault(fault) || fault == Fault::closed; }
bool recognition_fails(Fault fault) {
    return fault == Fault::asr_500 || fault == Fault::asr_html || fault == Fault::asr_huge || fault == Fault::closed;
}

// The stderr line of a failed synthesis, and the stdout line of a failed
// recognition; `refused` is the start of libcurl's words for a closed port.
Line synthesis_failure(Fault fault, const std::string& refused) {
    // The three answered faults have exact texts; whatever is left is taken as a closed port, so
    // call this only when synthesis_fails() is true.
    if (fault == Fault::tts_500)
        return {"google (VOCIX_TTS_URL): speech synthesis failed: HTTP 500; no other synthesizer is left"};
    if (fault == Fault::tts_html)
        return {
            "google (VOCIX_TTS_URL): speech synthesis failed: the answer is not MP3 audio (text/html); no other "
            "synthesizer is left"};
    if (fault == Fault::tts_huge)
        return {
            "google (VOCIX_TTS_URL): speech synthesis failed: the answer is larger than 8 MB; no other synthesizer is "
            "left"};
    // `true` sets start_only: with port 4242 the text ends in "port 4242", and whatever the real
    // line adds after it is accepted.
    return {"google (VOCIX_TTS_URL): speech synthesis failed: " + refused, true};
}
// Only for a fault that recognition_fails() accepts, since anything but the three recognition
// faults gets the closed-port line.
Line recognition_failure(Fault fault, const std::string& refused) {
    if (fault == Fault::asr_500) return {"No response : recognition request failed: HTTP 500"};
    if (fault == Fault::asr_html) return {"No response : recognition answer is not valid JSON"};
    if (fault == Fault::asr_huge) return {"No response : recognition request failed: the answer is larger than 1 MB"};
    return {"No response : recognition request failed: " + refused, true};
}

// Quotes each line, so that empty lines and stray spaces can be seen. One line and one request
// read: stdout [ "t1.mp3" ] stderr [ ] synthesis requests 1, recognition requests 0.
std::string describe(const Observed& seen) {
    std::string text = "stdout [";
    for (const auto& line : seen.out) text += " \"" + line + "\"";
    text += " ] stderr [";
    for (const auto& line : seen.err) text += " \"" + line + "\"";
    return text + " ] synthesis requests " + std::to_string(seen.tts) + ", recognition requests " +
           std::to_string(seen.asr);
}

}  // namespace

const char* key_name(Key key) {
    switch (key) {
        case Key::t: return "t";
        case Key::f1: return "F1";
        case Key::one: return "1";
        case Key::two: return "2";
        case Key::three: return "3";
        case Key::space: return "space";
    }
    return "?";
}

const char* fault_name(Fault fault) {
    switch (fault) {
        case Fault::none: return "none";
        case Fault::tts_500: return "synthesis HTTP 500";
        case Fault::tts_html: return "synthesis HTML page";
        case Fault::tts_huge: return "synthesis answer over 8 MB";
        case Fault::asr_500: return "recognition HTTP 500";
        case Fault::asr_html: return "recognition HTML page";
        case Fault::asr_huge: return "recognition answer over 1 MB";
        case Fault::closed: return "closed port";
    }
    return "?";
}

// expected() also uses this as the line printed after "Say ...", except for `nothing`, where it
// expects "x" instead of the empty text.
const char* heard_text(Heard heard) {
    switch (heard) {
        case Heard::text: return "你好嗎";
        case Heard::reply_123: return "123";
        case Heard::reply_birthday: return "生日快樂";
        case Heard::nothing: return "";
    }
    return "";
}

const char* file_name(File file) {
    switch (file) {
        case File::none: return "none";
        case File::temp_mp3: return "temp.mp3";
        case File::t1_mp3: return "t1.mp3";
    }
    return "?";
}

std::vector<Step> make_plan(std::size_t count) {
    // The listed steps number exactly warm_up_commands. Adding or removing one means changing that
    // constant too, or the last of them, a good key 1, is no longer the step after which the
    // warm-up ends.
    std::vector<Step> plan = {
        {Key::t},
        {Key::f1},
        {Key::one},
        {Key::two},
        {Key::three},
        {Key::space, Fault::none, Heard::text},
        {Key::space, Fault::none, Heard::reply_123},
        {Key::space, Fault::none, Heard::reply_birthday},
        {Key::space, Fault::none, Heard::nothing},
        {Key::one, Fault::tts_500},
        {Key::two, Fault::tts_html},
        {Key::three, Fault::tts_huge},
        {Key::three, Fault::closed},
        {Key::space, Fault::asr_500},
        {Key::space, Fault::asr_html},
        {Key::space, Fault::asr_huge},
        {Key::space, Fault::closed},
        {Key::space, Fault::tts_500, Heard::text},
        {Key::space, Fault::tts_html, Heard::reply_123},
        {Key::two, Fault::closed},
        {Key::f1},
        {Key::one},
    };
    // The order of the draws is part of the plan: key, chance of a fault, which fault, what was
    // heard. One draw more or less, or a list of another length, changes the steps that follow.
    Sequence random;
    constexpr Key keys[] = {Key::t, Key::f1, Key::one, Key::two, Key::three, Key::space};
    // Keys 1, 2 and 3 make no recognition request, so the recognition faults are left out for
    // them.
    constexpr Fault speech_faults[] = {Fault::tts_500, Fault::tts_html, Fault::tts_huge, Fault::closed};
    constexpr Fault voice_faults[] = {Fault::tts_500,  Fault::tts_html, Fault::tts_huge, Fault::asr_500,
                                      Fault::asr_html, Fault::asr_huge, Fault::closed};
    // `text` stands twice, so it comes up 2 times in 5 and the others once in 5.
    constexpr Heard heards[] = {Heard::text, Heard::text, Heard::reply_123, Heard::reply_birthday, Heard::nothing};
    while (plan.size() < count) {
        Step step{keys[random.below(6)]};
        const bool networked = step.key != Key::t && step.key != Key::f1;
        // For T and F1 the && stops before below(8), so they use up no number here. The draw gives
        // 0 to 7 and a fault follows on 0, 1 or 2; with four keys of six networked that is 4/6 x
        // 3/8 = 1/4 of the random steps.
        if (networked && random.below(8) < 3)
            step.fault = step.key == Key::space ? voice_faults[random.below(std::size(voice_faults))]
                                                : speech_faults[random.below(std::size(speech_faults))];
        if (step.key == Key::space) {
            // Drawn even when the recognition is going to fail; expected() then ignores it.
            step.heard = heards[random.below(5)];
            // A failing synthesis is met by the echo, so something must have been heard.
            if (synthesis_fault(step.fault) && step.heard == Heard::nothing) step.heard = Heard::text;
        }
        plan.push_back(step);
    }
    // Shortens the plan when `count` is below the fixed steps: 5 keeps T, F1, 1, 2 and 3.
    plan.resize(count);
    // At exactly 22 steps the last is already a good key 1. A shorter plan stays as cut, and an
    // empty one never reaches back().
    if (count > warm_up_commands) plan.back() = {Key::one};
    return plan;
}

// Describes a single run; judge() multiplies it for a held key. Lines are added in the order of
// printing, because judge() compares them by position.
Expected expected(const Step& step, int relay_port) {
    const std::string refused = "Failed to connect to 127.0.0.1 port " + std::to_string(relay_port);
    Expected want;
    switch (step.key) {
        case Key::t:
        case Key::f1: return want;  // a sound, or the menu drawn again: nothing printed, nothing asked
        case Key::one:
        case Key::two:
        case Key::three:
            want.repeats = true;
            if (step.key == Key::three) want.out.push_back({"test...."});  // before the request
            if (synthesis_fails(step.fault)) {
                // A refused connection never becomes a request, yet its error line is still
                // expected. The other faults are answers to a request that was made.
                want.tts = step.fault == Fault::closed ? 0 : 1;
                want.err.push_back(synthesis_failure(step.fault, refused));
            } else if (step.key == Key::two) {
                want.tts = 1;
                want.out.push_back({"t1.mp3"});
                want.written = File::t1_mp3;
            } else {
                want.tts = 1;
                want.written = File::temp_mp3;
            }
            return want;
        case Key::space:
            want.out.push_back({"Say ..."});
            // A failed recognition leaves nothing to echo, so step.heard is unused and tts stays
            // 0. A closed port also returns here, which is why the synthesis branch below needs no
            // count of 0.
            if (recognition_fails(step.fault)) {
                want.asr = step.fault == Fault::closed ? 0 : 1;
                want.out.push_back(recognition_failure(step.fault, refused));
                return want;
            }
            want.asr = 1;
            if (step.heard == Heard::nothing) {
                want.out.push_back({"x"});
                return want;
            }
            want.out.push_back({heard_text(step.heard)});
            if (synthesis_fails(step.fault)) {
                // The echo fails, and the reply, on its own, fails too: a line each.
                want.tts = step.heard == Heard::text ? 1 : 2;
                for (std::size_t spoken = 0; spoken < want.tts; ++spoken)
                    want.err.push_back(synthesis_failure(step.fault, refused));
            } else {
                want.tts = step.heard == Heard::text ? 1 : 2;  // the echo, then the reply
                want.written = File::temp_mp3;
            }
            return want;
    }
    return want;
}

Verdict judge(const Expected& want, const Observed& seen) {
    // A repeating key's runs are counted by the first thing each run surely does.
    std::size_t runs = 1;
    // Whole division, so three "test...." lines for key 3 give 3 / 1 = 3 runs. Without `repeats`
    // the count stays 1, and a second run of Space shows up as too many lines.
    if (want.repeats)
        runs = !want.out.empty()   ? seen.out.size() / want.out.size()
               : !want.err.empty() ? seen.err.size() / want.err.size()
               : want.tts > 0      ? seen.tts / want.tts
                                   : 1;
    const auto lines_match = [runs](const std::vector<Line>& each_run, const std::vector<std::string>& lines) {
        // With an empty `each_run` a single line fails here, and no lines skip the loop, so the %
        // below never divides by 0.
        if (lines.size() != each_run.size() * runs) return false;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!each_run[i % each_run.size()].matches(lines[i])) return false;
        return true;
    };
    // The test for 0 runs is needed: a missed key has no lines and no requests, which would equal
    // any expectation multiplied by 0.
    if (runs == 0 || !lines_match(want.out, seen.out) || !lines_match(want.err, seen.err) ||
        seen.tts != want.tts * runs || seen.asr != want.asr * runs)
        return {runs, "unexpected " + describe(seen)};

    for (const File file : {File::temp_mp3, File::t1_mp3}) {
        const bool temp = file == File::temp_mp3;
        const std::string& now = temp ? seen.temp_now : seen.t1_now;
        // With File::none neither file takes this branch, so both must still hold their earlier
        // bytes.
        if (file == want.written && now != seen.served)
            return {runs, std::string(file_name(file)) + " is not the speech last served"};
        if (file != want.written && now != (temp ? seen.temp_before : seen.t1_before))
            return {runs, std::string(file_name(file)) + " changed"};
    }
    return {runs, {}};
}

}  // namespace vocix::soak
