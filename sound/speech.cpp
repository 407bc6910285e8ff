#include "sound/speech.h"

#include "platform/atomic_file.h"
#include "platform/tts.h"
#include "sound/playback.h"

#include <iostream>
#include <stdexcept>

namespace vocix {

void store_speech(Services& services, const std::string& text, const std::string& path) {
    const std::string audio = synthesize(services.http, services.settings.tts_url, text);
    // The decoder has its say before the file is replaced: what it refuses never
    // becomes temp.mp3 or t1.mp3.
    if (const auto refusal = decoder_refusal(audio))
        throw std::runtime_error("speech synthesis failed: the answer cannot be decoded: " + *refusal);
    write_file_atomically(path, audio);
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
