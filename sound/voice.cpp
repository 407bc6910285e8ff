#include "sound/voice.h"

#include "platform/flac.h"
#include "platform/microphone.h"
#include "platform/recognizer.h"
#include "sound/speech.h"

#include <SDL.h>

#include <iostream>

namespace vocix {
namespace {

constexpr Uint32 pause_before_prompt_ms = 300;

}  // namespace

std::optional<std::string> vc(Services& services) {
    // While the user speaks, connections to both services are made ready, so that
    // neither request waits for its handshakes, not even in the first command.
    services.http.preconnect({services.settings.asr_url, services.settings.tts_url});
    const WhileWaiting connect{
        .step = [&services](std::chrono::milliseconds longest) { return services.http.preconnect_step(longest); },
        .wake = [&services] { services.http.wake_preconnect(); },
    };
    const std::vector<std::int16_t> phrase = capture_phrase([] { std::cout << "Say ..." << std::endl; }, connect);
    std::string text;
    try {
        text = recognize(services.http, services.settings, encode_flac(phrase, recognition_rate));
    } catch (const NotUnderstood&) {
        std::cout << "x" << std::endl;
        return std::nullopt;
    } catch (const RecognitionFailed& failure) {
        std::cout << "No response : " << failure.what() << std::endl;
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::cout << text << std::endl;
    sayx(services, text);
    return text;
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

void voice_command(Services& services, const Prompt& prompt) {
    SDL_Delay(pause_before_prompt_ms);
    prompt.show();
    try {
        act(services, vc(services));
    } catch (...) {
        prompt.clear();  // the prompt never outlives the command
        throw;
    }
    prompt.clear();
}

}  // namespace vocix
