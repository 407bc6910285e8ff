// Pure code on its own: text splitting, the recognition answer, phrase detection.
// Links nothing but the core library, so it also runs cross-built for Windows.
#include "core/mp3.h"
#include "core/phrase_detector.h"
#include "core/recognition.h"
#include "core/synthesis.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace vocix {
namespace {

using test::Signal;

std::string repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

TEST(synthesis, pieces_rejoin_and_never_split_a_utf8_sequence_even_around_broken_bytes) {
    const std::string cases[] = {
        "",
        repeat("\xff", 150),                       // not UTF-8 at all
        repeat("中", 99) + "\xe4\xb8",             // a sequence cut off at the end
        repeat("a", 99) + "中" + repeat("b", 10),  // a sequence right on the limit
        repeat("\xf0\x9f\x98\x80", 120),           // four-byte sequences
        repeat("\xe4\xb8\xad\x80", 60),            // stray continuation bytes
    };
    for (const std::string& text : cases) {
        const std::vector<std::string_view> pieces = split_text(text);
        std::string joined;
        for (const std::string_view piece : pieces) {
            EXPECT_LE(count_chars(piece), tts_chunk_chars);
            EXPECT_FALSE(piece.empty());
            joined += piece;
        }
        EXPECT_EQ(joined, text);
        // Each piece counts as many characters as it does inside the whole text.
        const std::size_t total = std::accumulate(pieces.begin(), pieces.end(), std::size_t{0},
                                                  [](std::size_t n, std::string_view p) { return n + count_chars(p); });
        EXPECT_EQ(total, count_chars(text));
    }
}

constexpr const char* answer_two_lines =
    "{\"result\":[]}\n"
    "{\"result\":[{\"alternative\":[{\"transcript\":\"生日快樂\",\"confidence\":0.92},{\"transcript\":\"生日快了\"}],"
    "\"final\":true}],\"result_index\":0}\n";

std::string outcome_of(std::string_view answer) {
    try {
        return "text:" + parse_recognition(answer);
    } catch (const NotUnderstood&) {
        return "not understood";
    } catch (const RecognitionFailed& failure) {
        return std::string("failed:") + failure.what();
    }
}

TEST(recognition_answer, yields_the_text_nothing_understood_or_a_failure) {
    const struct {
        const char* name;
        std::string answer;
        std::string outcome;
    } cases[] = {
        {"two lines", answer_two_lines, "text:生日快樂"},
        {"confidence on a later alternative",
         "{\"result\":[{\"alternative\":[{\"transcript\":\"一\"},{\"transcript\":\"二\",\"confidence\":0.5}]}]}",
         "text:二"},
        {"no confidence: the first",
         "{\"result\":[{\"alternative\":[{\"transcript\":\"小柚\"},{\"transcript\":\"小油\"}]}]}", "text:小柚"},
        {"first non-empty result counts",
         "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"123\"}]}]}\n"
         "{\"result\":[{\"alternative\":[{\"transcript\":\"456\"}]}]}\n",
         "text:123"},
        {"CRLF lines", "{\"result\":[]}\r\n{\"result\":[{\"alternative\":[{\"transcript\":\"好\"}]}]}\r\n", "text:好"},
        {"empty transcript", "{\"result\":[{\"alternative\":[{\"transcript\":\"\"}]}]}", "text:"},
        {"only an empty result", "{\"result\":[]}\n", "not understood"},
        {"no alternatives", "{\"result\":[{\"alternative\":[]}]}\n", "not understood"},
        {"no alternative list", "{\"result\":[{\"final\":true}]}\n", "not understood"},
        {"transcript not a string", "{\"result\":[{\"alternative\":[{\"transcript\":5}]}]}\n", "not understood"},
        // A line that does not parse is passed over; only an answer with no line that does is a failure.
        {"a good line, then garbage",
         "{\"result\":[{\"alternative\":[{\"transcript\":\"小柚\"}]}]}\n<html>\n{\"result\":[{\"alter", "text:小柚"},
        {"garbage, then a good line", "<html>\n{\"result\":[{\"alternative\":[{\"transcript\":\"小柚\"}]}]}\n",
         "text:小柚"},
        {"truncated JSON after an empty result", "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcr",
         "not understood"},
        {"truncated JSON alone", "{\"result\":[{\"alternative\":[{\"transcr",
         "failed:recognition answer is not valid JSON"},
        {"an HTML page", "<!DOCTYPE html>\n<html><body>Error 404</body></html>\n",
         "failed:recognition answer is not valid JSON"},
        {"a JSON array", "[1,2,3]\n", "failed:recognition answer is not valid JSON"},
        // The service's answer to audio too short to make out.
        {"an empty body", "", "not understood"},
        {"blank lines", "\n \n", "not understood"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome_of(c.answer), c.outcome) << c.name;
}

struct Detected {
    bool complete;
    double onset, end;  // seconds
    std::vector<std::int16_t> phrase;
};

// Feeds the signal in awkward pieces, as a device would.
Detected detect(const Signal& signal) {
    PhraseDetector detector;
    const std::span<const std::int16_t> all(signal.samples);
    for (std::size_t at = 0; at < all.size() && !detector.complete(); at += 37)
        detector.feed(all.subspan(at, std::min<std::size_t>(37, all.size() - at)));
    return {detector.complete(), double(detector.onset_sample()) / test::rate,
            double(detector.end_sample()) / test::rate, detector.phrase()};
}

TEST(phrase_detection, finds_onset_and_end_within_two_frames_and_keeps_preroll_and_tail) {
    const struct {
        const char* name;
        Signal signal;
        double onset, end;
    } cases[] = {
        {"speech in noise", Signal().noise(1.0, 200).speech(1.2).noise(2.0, 200), 1.0, 2.2},
        {"speech in digital silence", Signal().silence(1.0).speech(0.8, 3000, 0).silence(2.0), 1.0, 1.8},
        {"quiet speech in quiet noise", Signal().noise(1.0, 30).speech(1.0, 600, 30).noise(2.0, 30), 1.0, 2.0},
        {"a click is not speech", Signal().noise(1.0, 200).click(0.04).noise(1.0, 200).speech(1.0).noise(2.0, 200),
         2.04, 3.04},
        {"a pause under 0.8 s keeps the phrase whole",
         Signal().noise(1.0, 200).speech(0.6).noise(0.6, 200).speech(0.6).noise(2.0, 200), 1.0, 2.8},
        {"a pause over 0.8 s ends it", Signal().noise(1.0, 200).speech(0.6).noise(1.0, 200).speech(0.6).noise(2.0, 200),
         1.0, 1.6},
        {"after a noise floor that rose",
         Signal().rising_noise(3.0, 100, 800).noise(0.5, 800).speech(1.0, 8000, 800).noise(2.0, 800), 3.5, 4.5},
    };
    const double frame = 0.01, tolerance = 2 * frame;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Detected found = detect(c.signal);
        ASSERT_TRUE(found.complete);
        EXPECT_NEAR(found.onset, c.onset, tolerance);
        EXPECT_NEAR(found.end, c.end, tolerance);
        // The phrase runs from the pre-roll before the onset to the tail after the end.
        const double preroll = double(PhraseDetector::preroll_samples) / test::rate;
        const double tail = double(PhraseDetector::tail_samples) / test::rate;
        EXPECT_NEAR(double(found.phrase.size()) / test::rate, found.end - found.onset + preroll + tail, 0.001);
        const auto first = static_cast<long>(std::lround((found.onset - preroll) * test::rate));
        EXPECT_TRUE(std::equal(found.phrase.begin(), found.phrase.end(), c.signal.samples.begin() + first));
    }
}

TEST(phrase_detection, noise_alone_never_makes_a_phrase) {
    const struct {
        const char* name;
        Signal signal;
    } cases[] = {
        {"steady noise", Signal().noise(5.0, 300)},
        {"a rising noise floor", Signal().rising_noise(6.0, 100, 1500)},
        {"clicks", Signal().noise(0.5, 200).click(0.05).noise(0.5, 200).click(0.03).noise(1.0, 200)},
        {"digital silence", Signal().silence(3.0)},
    };
    for (const auto& c : cases) EXPECT_FALSE(detect(c.signal).complete) << c.name;
}

// The echo's cut: whole characters only, broken bytes counted one each.
TEST(synthesis, leading_chars_cuts_between_whole_characters) {
    const struct {
        std::string text;
        std::size_t limit;
        std::string kept;
    } cases[] = {
        {"生日快樂", 2, "生日"}, {"生日快樂", 4, "生日快樂"}, {"生日快樂", 9, "生日快樂"}, {"a生\xff日", 3, "a生\xff"},
        {"生日", 0, ""},         {"\xe7\x94", 1, "\xe7"},
    };
    for (const auto& c : cases) EXPECT_EQ(leading_chars(c.text, c.limit), c.kept) << c.text << " " << c.limit;
}

// A joined stream must not declare the length of its first piece: the frame
// that does (Xing, Info, VBRI) goes, every other byte stays.
TEST(mp3, without_length_tag_drops_only_a_leading_tag_frame) {
    // MPEG-1 layer III, 128 kbit/s, 44100 Hz: 417 bytes a frame; mono (C0) or stereo (00).
    const auto frame = [](char mode, std::size_t tag_at, const std::string& tag) {
        std::string bytes = std::string("\xFF\xFB\x90", 3) + mode + std::string(413, '\0');
        bytes.replace(tag_at, tag.size(), tag);
        return bytes;
    };
    const std::string audio = frame('\0', 36, "sound");
    const std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x02", 10) + "ab";
    const struct {
        const char* name;
        std::string bytes, kept;
    } cases[] = {
        {"Info, mono", frame('\xC0', 21, "Info") + audio, audio},
        {"Xing, stereo", frame('\0', 36, "Xing") + audio, audio},
        {"VBRI", frame('\0', 36, "VBRI") + audio, audio},
        {"after an ID3 tag", id3 + frame('\0', 36, "Info") + audio, id3 + audio},
        {"no tag", audio + audio, audio + audio},
        {"a tag in a later frame stays", audio + frame('\0', 36, "Info"), audio + frame('\0', 36, "Info")},
        {"the tag's frame cut short stays", frame('\0', 36, "Info").substr(0, 100),
         frame('\0', 36, "Info").substr(0, 100)},
        {"not MP3", "Info Xing", "Info Xing"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_length_tag(c.bytes), c.kept) << c.name;
}

}  // namespace
}  // namespace vocix
