#include "voice.h"

#include "flac.h"
#include "microphone.h"
#include "recognizer.h"
#include "screen.h"
#include "speech.h"
#include "state.h"

#include <iostream>

namespace vocix {
namespace {

constexpr Uint32 pause_before_prompt_ms = 300;

}  // namespace

std::optional<std::string> vc(State& state) {
    const std::vector<std::int16_t> phrase = capture_phrase([] { std::cout << "Say ..." << std::endl; });
    std::string text;
    try {
        text = recognize(state.http, state.settings, encode_flac(phrase, recognition_rate));
    } catch (const NotUnderstood&) {
        std::cout << "x" << std::endl;
        return std::nullopt;
    } catch (const RecognitionFailed& failure) {
        std::cout << "No response : " << failure.what() << std::endl;
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::cout << text << std::endl;
    sayx(state, text);
    return text;
}

std::optional<std::string_view> reply_for(const std::optional<std::string>& heard) {
    if (!heard) return std::nullopt;
    for (const Reply& reply : replies)
        if (*heard == reply.heard) return reply.spoken;
    return std::nullopt;
}

void act(State& state, const std::optional<std::string>& heard) {
    if (const auto reply = reply_for(heard)) sayx(state, std::string(*reply));
}

void voice_command(State& state) {
    SDL_Delay(pause_before_prompt_ms);
    draw_background(state);
    draw_text(state, "say?", 80, 100);
    present(state);
    try {
        act(state, vc(state));
    } catch (...) {
        draw_background(state);  // the prompt never outlives the command
        throw;
    }
    draw_background(state);
}

}  // namespace vocix
