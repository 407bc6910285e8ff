// What the built-in recognizer heard, from the segments of a model run: the
// rule that keeps a model from inventing a sentence on a capture that holds no
// speech, and the text as the online recognizer would give it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vocix {

struct HeardSegment {
    std::string text;
    float no_speech = 0;     // the model's probability that the audio holds no speech
    float mean_logprob = 0;  // over the segment's text tokens; 0 for none
};

// A segment counts as speech unless the model itself doubts it: a no-speech
// probability over 0.6 with a mean token log-probability under -1 (Whisper's
// own rule), or a mean under -1.5 whatever it says of speech. What is left
// loses the lines Whisper is known to invent on noise and silence (subtitle
// credits, "please subscribe", "thanks for watching"), any whitespace at its
// ends, and a final mark (。！？，、 or their ASCII forms), as the online recognizer writes a
// phrase. A segment that only repeats the prompt the model was given, or one
// piece over and over (a model caught in a loop), or that names a sound in
// brackets ((音樂), ♪, a title in 《》) is invented too. Empty:
// nothing was heard.
std::string heard_text(const std::vector<HeardSegment>& segments, std::string_view prompt = {});

// Whether `text` is one of those invented lines, a part of `prompt`, or a loop.
bool invented_line(std::string_view text, std::string_view prompt = {});

}  // namespace vocix
