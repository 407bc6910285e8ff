#include "sound/voice.h"

#include "core/console_line.h"
#include "core/synthesis.h"
#include "platform/flac.h"
#include "platform/microphone.h"
#include "platform/recognizer.h"
#include "sound/speech.h"

#include <SDL.h>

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

}  // namespace

Heard vc(Services& services) {
    // While the user speaks, connections to both services are made ready, so that
    // neither request waits for its handshakes, not even in the first command.
    services.http.preconnect({services.settings.asr_url, services.settings.tts_url});
    const WhileWaiting connect{
        .step = [&services](std::chrono::milliseconds longest) { return services.http.preconnect_step(longest); },
        .wake = [&services] { services.http.wake_preconnect(); },
    };
    const auto phrase = capture_phrase([] { std::cout << "Say ..." << std::endl; }, connect, services.should_stop,
                                       services.settings.mic);
    if (!phrase) return {.text = std::nullopt, .leave = true};
    std::string text;
    try {
        text = recognize(services.http, services.settings, encode_flac(*phrase, recognition_rate));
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
    sayx(services, std::string(echoed_part(text)));
    return {.text = text};
}

std::optional<std::string_view> reply_for(const std::optional<std::string>& heard) {
    if (!heard) return std::nullopt;
    for (const Reply& reply : replies)
        if (*heard == reply.heard) return reply.spoken;
    return std::nullopt;
}

void act(Services& services, const std::optional<std::string>& heard) {
    if (const auto reply = reply_for(heard)) sayx(services, std::string(*reply));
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
