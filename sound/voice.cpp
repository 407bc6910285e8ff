#include "sound/voice.h"

#include "core/console_line.h"
#include "core/reply_text.h"
#include "core/synthesis.h"
#include "platform/microphone.h"
#include "sound/speech.h"

#include <SDL.h>

#include <exception>
#include <iostream>

namespace vocix {
namespace {

constexpr Uint32 pause_before_prompt_ms = 300;

// What of a recognised text is spoken back: a phrase is a few words, and an
// answer of pages would take many requests and a long playback.
std::string_view echoed_part(const std::string& text) {
    const std::string_view part = leading_chars(text, max_echo_chars);
    if (part.size() < text.size())
        std::cerr << "speech: the recognised text is " << count_chars(text) << " characters long; only its first "
                  << max_echo_chars << " are spoken, " << count_chars(std::string_view(text).substr(part.size()))
                  << " are left unspoken" << std::endl;
    return part;
}

// Speaks `text`. A failure is one line on stderr and the command goes on: the
// echo's failure never takes the reply with it. A stop goes out.
void say_on_its_own(Services& services, const std::string& text) {
    try {
        sayx(services, text);
    } catch (const Stopped&) {
        throw;
    } catch (const std::exception& failure) {
        report_line(failure.what());
    }
}

}  // namespace

Heard vc(Services& services) {
    // While the user speaks, connections to the first recognizer and the first
    // synthesizer are made ready, so that neither request waits for its
    // handshakes, not even in the first command.
    make_backends(services, report_line);
    std::vector<std::string> sites;
    if (!services.recognizers.empty()) sites.push_back(services.recognizers.front()->url(services.settings));
    if (!services.synthesizers.empty()) sites.push_back(services.synthesizers.front()->url(services.settings));
    std::erase(sites, std::string());
    services.http.preconnect(sites);
    // The first recognizer gets the phrase as it is heard: one whose request
    // takes a body sent as it is made has only its end to send once the user stops.
    Recognizer* first = services.recognizers.empty() ? nullptr : services.recognizers.front().get();
    const WhileWaiting connect{
        .step = [&services](std::chrono::milliseconds longest) { return services.http.preconnect_step(longest); },
        .wake = [&services] { services.http.wake_preconnect(); },
        .heard =
            [&services, first](std::span<const std::int16_t> more) {
                if (first) first->hear(services.http, services.settings, more);
            },
        .forget =
            [&services, first] {
                if (first) first->forget(services.http);
            },
    };
    const auto phrase = capture_phrase([] { std::cout << "Say ..." << std::endl; }, connect, services.should_stop,
                                       services.settings.mic);
    if (!phrase) return {.text = std::nullopt, .leave = true};
    std::string text;
    try {
        text = recognize_in_turn(services.recognizers, services.http, services.settings, *phrase, report_line);
    } catch (const NotUnderstood&) {
        std::cout << "x" << std::endl;
        return {};
    } catch (const RecognitionFailed& failure) {
        std::cout << "No response : " << failure.what() << std::endl;
        return {};
    }
    if (text.empty()) return {};
    // Printed as one line without the terminal's control characters; spoken as heard.
    std::cout << console_line(text) << std::endl;
    say_on_its_own(services, std::string(echoed_part(text)));
    return {.text = text};
}

std::optional<std::string_view> reply_for(const std::optional<std::string>& heard, const ToSimplified& to_simplified) {
    if (!heard) return std::nullopt;
    const std::string key = reply_key(*heard, to_simplified);
    if (key.empty()) return std::nullopt;
    for (const Reply& reply : replies)
        if (key == reply_key(reply.heard, to_simplified)) return reply.spoken;
    return std::nullopt;
}

void act(Services& services, const std::optional<std::string>& heard) {
    const auto to_simplified = [&services](std::string_view text) { return services.script.to_simplified(text); };
    if (const auto reply = reply_for(heard, to_simplified)) say_on_its_own(services, std::string(*reply));
}

bool voice_command(Services& services, const Prompt& prompt) {
    SDL_Delay(pause_before_prompt_ms);
    prompt.show();
    Heard heard;
    try {
        heard = vc(services);
        if (!heard.leave) act(services, heard.text);
    } catch (...) {
        prompt.clear();  // the prompt never outlives the command
        throw;
    }
    prompt.clear();
    return heard.leave;
}

}  // namespace vocix
