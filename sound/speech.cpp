#include "sound/speech.h"

#include "platform/atomic_file.h"
#include "sound/playback.h"

#include <SDL.h>

#include <iostream>
#include <stdexcept>

namespace vocix {

void report_line(const std::string& line) { std::cerr << line << std::endl; }

SpeakingSpan::SpeakingSpan(Services& services) : services_(services), outer_(services.speaking_since_ticks) {
    if (!outer_) services_.speaking_since_ticks = SDL_GetTicks();
}

SpeakingSpan::~SpeakingSpan() { services_.speaking_since_ticks = outer_; }

std::string speak(Services& services, const std::string& text) {
    make_backends(services, report_line);
    return synthesize_in_turn(
        services.synthesizers, services.http, services.settings, text,
        [](const std::string& audio) {
            // The decoder has its say before the file is replaced: what it refuses
            // never becomes temp.mp3 or t1.mp3, and the next synthesizer is asked.
            if (const auto refusal = decoder_refusal(audio))
                throw SynthesisFailed("speech synthesis failed: the answer cannot be decoded: " + *refusal);
        },
        report_line);
}

void store_speech(Services& services, const std::string& text, const std::string& path) {
    write_file_atomically(path, speak(services, text));
}

void sayx(Services& services, const std::string& text) {
    store_speech(services, text, speech_file);
    vocix_mp3(speech_file, services.should_stop);
}

void speak_test(Services& services) { sayx(services, test_sentence); }

void create_t1(Services& services) {
    store_speech(services, test_sentence, created_file);
    std::cout << created_file << std::endl;
}

void speak_test1(Services& services) {
    // Printed before the request goes out, so it shows while the service answers.
    std::cout << "test...." << std::endl;
    sayx(services, test1_sentence);
}

}  // namespace vocix
