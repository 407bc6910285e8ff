#include "speech.h"

#include "atomic_file.h"
#include "playback.h"
#include "state.h"
#include "tts.h"

#include <iostream>

namespace vocix {

void store_speech(State& state, const std::string& text, const std::string& path) {
    write_file_atomically(path, synthesize(state.http, state.settings.tts_url, text));
}

void sayx(State& state, const std::string& text) {
    store_speech(state, text, speech_file);
    vocix_mp3(speech_file);
}

void speak_test(State& state) { sayx(state, test_sentence); }

void create_t1(State& state) {
    store_speech(state, test_sentence, created_file);
    std::cout << created_file << std::endl;
}

void speak_test1(State& state) {
    // Printed before the request goes out, so it shows while the service answers.
    std::cout << "test...." << std::endl;
    sayx(state, test1_sentence);
}

}  // namespace vocix
