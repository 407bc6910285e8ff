// The voice command of the space bar: listen, recognise, echo, reply.
#pragma once

#include "core/reply_text.h"
#include "engines/services.h"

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
// leave while it listened (services.should_stop said so), when nothing was
// sent and nothing printed after "Say ...".
struct Heard {
    std::optional<std::string> text;
    bool leave = false;
};

// Captures one phrase, has the recognizers of VOCIX_ASR, in turn, make it out
// ("zh-TW"), prints and speaks the text as heard.
// The text is nothing when "x" or "No response : …" was printed for the two
// recognition failures. The echo's failure is one line on stderr, and the text
// is still given; other failures (the microphone) are thrown.
Heard vc(Services& services);

// The reply for what was heard, if the reply table has one; `to_simplified`
// folds both scripts into one.
std::optional<std::string_view> reply_for(const std::optional<std::string>& heard,
                                          const ToSimplified& to_simplified = {});

// Speaks the reply for what was heard, if any; its failure is one line on stderr.
void act(Services& services, const std::optional<std::string>& heard);

// The whole sequence: prompt, vc, act, and the bare background at the end,
// also when something inside fails. True when the user asked to leave while it
// listened. Leaving later (services.should_stop) throws Stopped.
bool voice_command(Services& services, const Prompt& prompt);

}  // namespace vocix
