// The voice command of the space bar: listen, recognise, echo, reply.
#pragma once

#include "core/reply_text.h"
#include "engines/services.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vocix {

struct Reply {
    std::string_view heard;
    std::string_view spoken;
};

// The echo speaks at most this many characters of what was heard; one line on
// stderr tells how many more were left unspoken.
inline constexpr std::size_t max_echo_chars = 500;

// Looked up in this order, each phrase and the heard text compared as reply_key()
// gives them: white space and punctuation around them, the script and the
// form of digits make no difference.
inline constexpr Reply replies[] = {
    {"123", "456"},
    {"小柚", "請說"},
    {"生日快樂", "大家生日快樂"},
};

// How the voice command shows that it listens; the window is the caller's.
struct Prompt {
    std::function<void()> show;   // the background and "say?", presented at once
    std::function<void()> clear;  // the bare background
};

// What vc heard: the recognised text or nothing; or that the user asked to
// leave while it listened (services.should_stop said so), or that no phrase
// began within the start limit: then nothing was sent and nothing printed
// after "Say ...".
struct Heard {
    std::optional<std::string> text;
    bool leave = false;
    bool nothing_said = false;
};

// A command of the replies file gets this long, then it is ended.
inline constexpr std::chrono::seconds run_time_limit{10};
// Of its output this many characters at most are printed and spoken.
inline constexpr std::size_t max_run_output_chars = 500;

// Captures one phrase, has the recognizers of VOCIX_ASR, in turn, make it out
// ("zh-TW") and prints the text as heard. A `start_limit` (not zero) gives up
// listening when no phrase has begun within it.
// The text is nothing when "x" or "No response : …" was printed for the two
// recognition failures. Other failures (microphone) are thrown.
Heard hear(Services& services, std::chrono::milliseconds start_limit = {});

// What of a heard text is spoken back: nothing when VOCIX_ECHO is off.
std::optional<std::string> echo_of(Services& services, const std::string& text);

// hear(), then the echo spoken. The echo's failure is one line on stderr, and
// the text is still given.
Heard vc(Services& services, std::chrono::milliseconds start_limit = {});

// The reply for what was heard, if the reply table has one.
std::optional<std::string_view> reply_for(const std::optional<std::string>& heard);

// Answers what was heard, if the replies file (services.replies) or, after it,
// the reply table has a row for it: speaks the reply, or runs the row's
// command and prints and speaks its output. A command or a reply that fails is
// one line on stderr, and the command goes on.
void act(Services& services, const std::optional<std::string>& heard);

// A typed text answered as a heard one would be, without echo (vocix --ask):
// a row of the replies, or else the chat engines.
enum class Typed {
    answered,
    unanswered,  // no row answers it and VOCIX_CHAT names no chat engine
    failed,      // the chat engines gave no answer (their line is on stderr)
};
Typed answer_typed(Services& services, const std::string& text);

// Whether a row of the replies file or of the reply table answers `heard`.
bool has_reply(Services& services, const std::string& heard);

// The whole sequence: prompt, vc (with `start_limit`), act (or, for a text
// that no row answers, the chat engines' answer when VOCIX_CHAT names any),
// and the bare background at the end, also when something inside fails.
// Leaving later than the listening (services.should_stop) throws Stopped, or
// Interrupted.
Heard voice_command(Services& services, const Prompt& prompt, std::chrono::milliseconds start_limit = {});

}  // namespace vocix
