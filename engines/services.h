// What the commands that speak or listen need from outside: the settings, the
// speech backends of their lists, the one HTTP client, whose connection every
// request reuses, the conversation's memory, and the caller's way out of a
// wait.
#pragma once

#include "core/chat.h"
#include "core/replies_file.h"
#include "engines/chat_engines.h"
#include "engines/speech_backends.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "platform/stop_request.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vocix {

// What the voice command is doing, for a window that shows it.
enum class Activity { idle, listening, recognising, waiting, speaking };

// Told on the main thread as the voice command goes: each change of activity,
// the text heard (as printed), and each reply or sentence of the answer as its
// speech starts (or as it is printed, when nothing speaks). Any may be empty.
struct ActivityListener {
    std::function<void(Activity)> doing;
    std::function<void(const std::string&)> heard;
    std::function<void(const std::string&)> said;
};

struct Services {
    Settings settings;
    HttpClient http;
    ShouldStop should_stop;  // asked by every wait of a command: requests, playbacks, the microphone

    // One answer for every wait, the requests' included.
    void stop_when(ShouldStop answer) {
        should_stop = answer;
        http.stop_when(std::move(answer));
    }

    // Made from settings.asr, settings.tts and settings.chat at start-up, or at first use.
    Recognizers recognizers;
    Synthesizers synthesizers;
    ChatEngines chats;
    ChatMemory memory;    // the turns of this run with the chat engines
    bool echo = true;     // settings.echo, read
    bool typed = false;   // the text comes typed (vocix --ask): a reply is printed as well as spoken
    bool silent = false;  // nothing is spoken, only printed (vocix --ask --quiet)
    bool backends_made = false;
    std::vector<ReplyRow> replies;  // the user's own, from the replies file: asked before the built-in ones

    ActivityListener activity;  // none by default: the plain window shows no activity
    void doing(Activity now) const {
        if (activity.doing) activity.doing(now);
    }
    void heard(const std::string& text) const {
        if (activity.heard) activity.heard(text);
    }
    void said(const std::string& text) const {
        if (activity.said) activity.said(text);
    }

    // Since when (SDL's ticks) the voice command speaks, while it does
    // (SpeakingSpan): the shell's should_stop answer then takes a new Space
    // press as Interrupted.
    std::optional<std::uint32_t> speaking_since_ticks;
};

// Makes the backend lists from the settings, once; each entry left out is one
// line through `report`.
inline void make_backends(Services& services, const Report& report) {
    if (services.backends_made) return;
    services.recognizers = make_recognizers(services.settings, report);
    services.synthesizers = make_synthesizers(services.settings, report);
    services.chats = make_chat_engines(services.settings, report);
    services.echo = services.settings.echo != "off";
    if (services.settings.echo != "on" && services.settings.echo != "off")
        report("VOCIX_ECHO=" + services.settings.echo + ": neither on nor off; the heard text is spoken back (on)");
    services.backends_made = true;
}

}  // namespace vocix
