// The voice command of the space bar: listen, recognise, echo, reply.
#pragma once

#include "platform/services.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vocix {

struct Reply {
    std::string_view heard;
    std::string_view spoken;
};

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

// Captures one phrase, has it recognised in "zh-TW", prints and speaks the text.
// Returns the text, or nothing ("x" or "No response : …" printed for the two
// recognition failures). Other failures (microphone, speech) are thrown.
std::optional<std::string> vc(Services& services);

// The reply for what was heard, if the reply table has one.
std::optional<std::string_view> reply_for(const std::optional<std::string>& heard);

// Speaks the reply for what was heard, if any.
void act(Services& services, const std::optional<std::string>& heard);

// The whole sequence: prompt, vc, act, and the bare background at the end,
// also when something inside fails.
void voice_command(Services& services, const Prompt& prompt);

}  // namespace vocix
