#include "sound/speech.h"

#include "platform/atomic_file.h"
#include "sound/playback.h"

#include <SDL.h>

#include <algorithm>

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

std::string unwritable_speech_line(const std::string& reason) {
    return reason + "; the speech plays all the same, but " + speech_file +
           " is not kept: free some space, or start Vocix in a folder it may write to";
}

bool all_resting(const Synthesizers& synthesizers) {
    const auto now = RestClock::now();
    return !synthesizers.empty() &&
           std::all_of(synthesizers.begin(), synthesizers.end(), [&](const auto& s) { return s->resting(now); });
}

void store_speech(Services& services, const std::string& text, const std::string& path) {
    write_file_atomically(path, speak(services, text));
}

void sayx(Services& services, const std::string& text) {
    std::string mp3 = speak(services, text);
    bool written = true;
    try {
        write_file_atomically(speech_file, mp3);
    } catch (const std::runtime_error& failure) {
        report_line(unwritable_speech_line(failure.what()));
        written = false;
    }
    if (written) {
        vocix_mp3(speech_file, services.should_stop);
        return;
    }
    // The file cannot be written: the speech plays from memory all the same.
    const PlayingSpeech playing(std::move(mp3), speech_file);
    while (playing.playing()) {
        if (stop_requested() || (services.should_stop && services.should_stop())) throw Stopped();
        SDL_Delay(stop_check_ms);
    }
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
