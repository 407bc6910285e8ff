// The voice command of the space bar: listen, recognise, echo, reply.
#pragma once

#include "platform/services.h"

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

// Compared exactly, in this order: nothing trimmed or folded.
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

// Captures one phrase, has it recognised in "zh-TW", prints and speaks the text.
// The text is nothing when "x" or "No response : …" was printed for the two
// recognition failures. Other failures (microphone, speech) are thrown.
Heard vc(Services& services);

// The reply for what was heard, if the reply table has one.
std::optional<std::string_view> reply_for(const std::optional<std::string>& heard);

// Speaks the reply for what was heard, if any.
void act(Services& services, const std::optional<std::string>& heard);

// The whole sequence: prompt, vc, act, and the bare background at the end,
// also when something inside fails. True when the user asked to leave while it
// listened. Leaving later (services.should_stop) throws Stopped.
bool voice_command(Services& services, const Prompt& prompt);

}  // namespace vocix
