// What a microphone hears in real rooms, made once per program from recorded
// human speech (the Asterisk telephony prompts Debian ships: four speakers,
// English, French, Russian and Spanish), real music (Asterisk's music on hold),
// espeak-ng's Mandarin, and generated backgrounds: pink and brown noise, hum,
// music-like tones, typing and key clicks, noise that steps up, rises slowly or
// stops, voices talking behind the speaker, quiet and clipping microphones.
// Each row knows where its speech is. Some rows are held out: they were not
// looked at while the detector was tuned, and are reported apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vocix::test {

struct Condition {
    std::string name;
    std::vector<std::int16_t> samples;        // 16 kHz mono
    bool has_speech = true;                   // false: a background alone, where no phrase may start
    double speech_start = 0, speech_end = 0;  // seconds: first and last sound of the speech
    bool exact_end = false;                   // clean speech: the end must be found 0 to +160 ms after it
    bool endless = false;                     // voices that never stop: a phrase may be taken, but it ends within 30 s
    bool held_out = false;                    // not looked at while tuning
    // Beyond what can be heard (a last word under the noise): judged and shown,
    // but only held to complete and to lose no more than it does today.
    bool known_limit = false;
};

// Every row, made on first use (sox and espeak-ng run then). Throws
// std::runtime_error naming the file or program when a source is missing.
const std::vector<Condition>& conditions();

// How a detector did on one row, in seconds from the first sample.
struct Detection {
    bool complete = false;                    // a phrase was taken
    double onset = 0, end = 0;                // where it found the voice
    double phrase_start = 0, phrase_end = 0;  // the audio it hands on
    double completed_at = 0;                  // when it decided that the phrase was over
    bool started = false;                     // a phrase had begun (complete or not) when the row ended
};

struct Verdict {
    bool pass;
    double missing_start, missing_end;  // seconds of the speech outside the phrase
    double request_after;               // from the last sound to the decision
    std::string why;                    // empty when it passes
};

// Runs the program's phrase detector over a row, fed in pieces of 37 samples
// as a device would hand them over, until it has a phrase.
Detection detect_phrase(const Condition& row);

// The goal on every row: the phrase completes, no more than 50 ms of the speech
// is missing at either end, the decision comes within 1.0 s of the last sound
// (0.8 s of pause and 0.2 s more), and, for clean speech, the end is found 0 to
// +160 ms after the last sound. A background alone gives no phrase; endless
// voices give none or one that ends within 30 s of its onset.
Verdict judge(const Condition& row, const Detection& found);

}  // namespace vocix::test
