// Pure code on its own: text splitting, the recognition answer, the MP3 and
// JPEG checks, console lines, temporary names, phrase detection, the replies file. Links nothing
// but the core library, and carries the data files it reads compiled in, so it
// also runs cross-built for Windows.
#include "bytes.h"
#include "core/console_line.h"
#include "core/lead_in.h"
#include "core/mp3.h"
#include "core/phrase_detector.h"
#include "core/picture_header.h"
#include "core/recognition.h"
#include "core/refusal.h"
#include "core/replies_file.h"
#include "core/speakable_text.h"
#include "core/synthesis.h"
#include "core/temporary_name.h"
#include "core/text_wrap.h"
#include "core/utf8.h"
#include "embedded_files.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <set>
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
    // The third row puts 中 at character 100 but bytes 100 to 102, so a cut made by counting bytes
    // would go through it. In the last row each unit is one whole character and one stray byte,
    // two characters as count_chars sees them, 120 in all.
    const std::string cases[] = {
        "",
        repeat("\xff", 150),                       // not UTF-8 at all
        repeat("中", 99) + "\xe4\xb8",             // a sequence cut off at the end
        repeat("a", 99) + "中" + repeat("b", 10),  // a sequence right on the limit
        repeat("\xf0\x9f\x98\x80", 120),           // four-byte sequences
        repeat("\xe4\xb8\xad\x80", 60),            // stray continuation bytes
    };
    for (const std::string& text : cases) {
        // The pieces are views and own no bytes, so the text has to live as long as they are used.
        const std::vector<std::string_view> pieces = split_text(text);
        std::string joined;
        for (const std::string_view piece : pieces) {
            EXPECT_LE(count_chars(piece), tts_chunk_chars);
            // For the empty text this means no pieces at all, not one empty piece.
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

// The service answers with one JSON object to a line, and the first may hold an empty result that
// has to be passed over.
constexpr const char* answer_two_lines =
    "{\"result\":[]}\n"
    "{\"result\":[{\"alternative\":[{\"transcript\":\"生日快樂\",\"confidence\":0.92},{\"transcript\":\"生日快了\"}],"
    "\"final\":true}],\"result_index\":0}\n";

// Folds the three ways parse_recognition can end into one string, so that a table can hold them
// side by side. The "text:" prefix keeps an empty transcript apart from nothing understood, and
// "failed:" carries the reason along.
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
    // An alternative with a confidence is preferred to an earlier one without; when none has it,
    // the first is taken. Among lines, the first with a usable result decides, so "123" wins over
    // a later "456". An empty transcript is still a text. A body without any content is not
    // understood, while a body with content but no JSON object in it is a failure.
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

// What the detector found, with its sample positions turned into seconds so they compare directly
// with the lengths the signals are built from.
struct Detected {
    bool complete;
    double onset, end;  // seconds
    std::vector<std::int16_t> phrase;
};

// Feeds the signal in awkward pieces, as a device would.
Detected detect(const Signal& signal) {
    PhraseDetector detector;
    const std::span<const std::int16_t> all(signal.samples);
    // Feeding stops as soon as the phrase is complete, so the rest of the signal never reaches the
    // detector. The last piece is whatever remains, and the minimum keeps it within the span.
    for (std::size_t at = 0; at < all.size() && !detector.complete(); at += 37)
        detector.feed(all.subspan(at, std::min<std::size_t>(37, all.size() - at)));
    // Onset and end are read even when no phrase was completed; a caller should look at complete
    // first.
    return {detector.complete(), double(detector.onset_sample()) / test::rate,
            double(detector.end_sample()) / test::rate, detector.phrase()};
}

TEST(phrase_detection, finds_onset_and_end_within_two_frames_and_keeps_preroll_and_tail) {
    // The expected times are sums of the parts: the click row has speech from 1.0 + 0.04 + 1.0 =
    // 2.04 s to 3.04 s, and the short pause lies inside one phrase that ends at 1.0 + 0.6 + 0.6 +
    // 0.6 = 2.8 s. With the longer pause the phrase ends at 1.6 s and the second burst of speech
    // is not part of it.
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
    // Two frames of 10 ms allow 0.02 s either way.
    const double frame = 0.01, tolerance = 2 * frame;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Detected found = detect(c.signal);
        // Ends the test when nothing was found, since the times and samples below would then mean
        // nothing.
        ASSERT_TRUE(found.complete);
        EXPECT_NEAR(found.onset, c.onset, tolerance);
        EXPECT_NEAR(found.end, c.end, tolerance);
        // The phrase runs from the pre-roll before the onset to the tail after the end.
        const double preroll = double(PhraseDetector::preroll_samples) / test::rate;
        const double tail = double(PhraseDetector::tail_samples) / test::rate;
        // Measured against the onset and end that were found, not the ideal ones, so the frame
        // tolerance does not come in and 1 ms is enough.
        EXPECT_NEAR(double(found.phrase.size()) / test::rate, found.end - found.onset + preroll + tail, 0.001);
        // Rounded, because a sample number divided by the rate and multiplied back can land just
        // under the whole number, and truncating would then be one sample off. The result must not
        // be negative, which is why the signals have at least a second ahead of the speech.
        const auto first = static_cast<long>(std::lround((found.onset - preroll) * test::rate));
        // Compares sample for sample with the input: the detector must hand on the sound
        // unchanged, without gaps or repeats between the pieces it was fed.
        EXPECT_TRUE(std::equal(found.phrase.begin(), found.phrase.end(), c.signal.samples.begin() + first));
    }
}

TEST(phrase_detection, noise_alone_never_makes_a_phrase) {
    // Loudness alone must not decide: here noise rising to 1500 has to be ignored, while the table
    // above wants speech of 600 found over noise of 30. The clicks last 0.05 s and 0.03 s, too
    // short to count as speech.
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
    // The limit counts characters, not bytes, and one beyond the end keeps the whole text. In the
    // fourth row a, 生 and the stray byte make up the three. In the last, a sequence that is cut
    // off counts as two broken bytes, so a limit of 1 keeps just the first.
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

// The lead-in skipped before a sound: digital silence however long, quiet
// (under -40 dBFS) only when something louder follows within 150 ms.
TEST(lead_in, skips_silence_and_a_short_quiet_but_keeps_a_soft_start) {
    constexpr int rate = 1000;  // a frame a millisecond
    const auto run = [](std::size_t frames, std::int16_t level) { return std::vector<std::int16_t>(frames, level); };
    const auto join = [](std::initializer_list<std::vector<std::int16_t>> parts) {
        std::vector<std::int16_t> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const std::int16_t quiet = 200, loud = 3000;  // -44 and -21 dBFS
    const struct {
        const char* name;
        std::vector<std::int16_t> samples;
        int channels;
        std::size_t skipped;
    } cases[] = {
        {"speech at once", join({run(50, loud)}), 1, 0},
        {"digital silence, however long", join({run(400, 0), run(50, loud)}), 1, 400},
        {"an encoder's near-zeros", join({run(30, silent_level), run(50, loud)}), 1, 30},
        {"a service's quiet lead-in", join({run(10, 0), run(58, quiet), run(50, loud)}), 1, 68},
        {"negative samples count as loud", join({run(58, -quiet), run(50, -loud)}), 1, 58},
        {"quiet of the longest skipped length", join({run(150, quiet), run(50, loud)}), 1, 150},
        {"a soft first syllable is kept", join({run(20, 0), run(151, quiet), run(50, loud)}), 1, 20},
        {"only quiet as far as decoded", join({run(20, 0), run(100, quiet)}), 1, 20},
        {"a level just under -40 dBFS is quiet", join({run(40, quiet_level), run(50, quiet_level + 1)}), 1, 40},
        {"nothing but silence: played as it is", join({run(300, 0)}), 1, 0},
        {"nothing at all", {}, 1, 0},
        // Stereo, interleaved: a frame is two samples, either may carry the sound.
        {"stereo, the right channel first", join({run(2 * 30, 0), {0, loud}, run(2 * 10, loud)}), 2, 30},
        {"stereo quiet lead-in", join({run(2 * 40, quiet), run(2 * 10, loud)}), 2, 40},
    };
    for (const auto& c : cases) EXPECT_EQ(lead_in_frames(c.samples, c.channels, rate), c.skipped) << c.name;
}

// A joined stream must not declare the length of its first piece: the frame
// that does (Xing, Info, VBRI) goes, every other byte stays.
TEST(mp3, without_length_tag_drops_only_a_leading_tag_frame) {
    // MPEG-1 layer III, 128 kbit/s, 44100 Hz: 417 bytes a frame; mono (C0) or stereo (00).
    const auto frame = [](char mode, std::size_t tag_at, const std::string& tag) {
        // Three header bytes, the mode byte and 413 more make the 417 bytes that the header stands
        // for: 144 * 128000 / 44100, rounded down.
        std::string bytes = std::string("\xFF\xFB\x90", 3) + mode + std::string(413, '\0');
        // Overwrites as many bytes as the tag has, so the frame keeps its length and the next
        // header stays where it is expected.
        bytes.replace(tag_at, tag.size(), tag);
        return bytes;
    };
    // An ordinary frame with a word that is no tag in the very place of one, so a frame must not
    // be dropped merely for having something there.
    const std::string audio = frame('\0', 36, "sound");
    // The last header byte gives a body of two bytes, the "ab". The explicit length carries the
    // NUL bytes over into the string.
    const std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x02", 10) + "ab";
    // The tag sits at 21 in a mono frame and at 36 in a stereo one, behind side information of 17
    // or 32 bytes. An ID3 tag in front is stepped over and kept. A tag frame with only 100 of its
    // 417 bytes is left alone, as is a tag that is not in the first frame.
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

// The start of a stream, probed alone, declares its own byte count: the frame
// count stays, and so does everything without a byte count to fix.
TEST(mp3, declaring_own_length_fixes_only_the_byte_count_of_a_leading_tag) {
    const auto tagged = [](const std::string& flags_and_fields) {
        std::string bytes = std::string("\xFF\xFB\x90\xC0", 4) + std::string(413, '\0');  // mono: tag at 21
        // Writes the tag name and its fields over the zeros without changing the frame's length;
        // the second frame added below brings the whole to 2 * 417 = 834 bytes.
        bytes.replace(21, 4 + flags_and_fields.size(), "Info" + flags_and_fields);
        return bytes + std::string("\xFF\xFB\x90\xC0", 4) + std::string(413, 'a');
    };
    // The flags at 25 are 3, for a frame count and a byte count. The frame count follows at 29 and
    // the byte count at 33, and only the latter may change.
    const std::string frames_and_bytes = tagged(std::string("\0\0\0\x03\0\0\x01\0\0\x10\0\0", 12));
    std::string expected = frames_and_bytes;
    expected.replace(33, 4, std::string("\0\0\x03\x42", 4));  // 834 bytes from the tag's frame on
    EXPECT_EQ(declaring_own_length(frames_and_bytes), expected);
    // With flags of 2 there is no frame count, so the byte count moves up to 29. Its place has to
    // be worked out from the flags.
    const std::string bytes_only = tagged(std::string("\0\0\0\x02\0\x10\0\0", 8));
    expected = bytes_only;
    expected.replace(29, 4, std::string("\0\0\x03\x42", 4));
    EXPECT_EQ(declaring_own_length(bytes_only), expected);
    // Flags of 1 announce a frame count alone: the four bytes behind the flags must not be taken
    // for a byte count and overwritten.
    for (const std::string& kept : {tagged(std::string("\0\0\0\x01\0\0\x01\0", 8)), std::string("not MP3")})
        EXPECT_EQ(declaring_own_length(kept), kept);
}

// A reference to the data compiled in, so no file is opened and nothing is copied.
const std::string& beep = test::embedded::beep_mp3;  // 0.5 s
const std::string& boop = test::embedded::boop_mp3;  // 0.7 s

// The answers are checked frame by frame before the decoder sees them.
TEST(mp3_check, takes_frames_one_after_another_to_the_end_and_nothing_else) {
    // Ten header bytes and the five of "tag..", the size the last header byte gives.
    const std::string tag("ID3\x04\x00\x00\x00\x00\x00\x05tag..", 15);
    // An ID3v1 tag is exactly 128 bytes, "TAG" and 125 more, so one byte more is refused. The last
    // frame may be cut short, even within its header, but between frames the next header must
    // stand right where the one before ends. A valid first header is not enough: noise behind it
    // and a frame with another sample rate both fail.
    const struct {
        const char* name;
        std::string bytes;
        bool mp3;
    } cases[] = {
        {"a whole file", beep, true},
        {"two answers joined", beep + boop, true},
        {"an ID3v2 tag first", tag + beep, true},
        {"an ID3v1 tag last", beep + "TAG" + std::string(125, 'x'), true},
        {"the last frame cut short", beep.substr(0, beep.size() - 100), true},
        {"a header cut short", beep + beep.substr(0, 3), true},
        {"one header", test::mp3_frame(""), true},
        {"noise behind a header", test::noise_behind_an_mp3_frame_header(), false},
        {"junk after the frames", beep + "<html>", false},
        {"junk between the frames", beep.substr(0, 1000) + "junk" + beep.substr(1000), false},
        {"another sample rate after the first frames", beep + test::mp3_frame(std::string(413, '\0')), false},
        {"more than an ID3v1 tag last", beep + "TAG" + std::string(126, 'x'), false},
        {"free format: no frame length", std::string("\xFF\xFB\x00\x00", 4) + std::string(400, '\0'), false},
        {"an HTML page", "<!doctype html><title>sorry</title>", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mp3(c.bytes), c.mp3) << c.name;
}

TEST(console_line, control_characters_print_as_spaces_and_the_rest_as_it_came) {
    using namespace std::string_literals;
    // Each control character becomes one space, so CRLF gives two, and one of several bytes, such
    // as the four-byte tag, still gives a single space. For an escape sequence only the escape
    // goes; the "[2J" behind it is printed as plain text. A lone byte 0x9b is not UTF-8 and is
    // kept, while U+009B in its two-byte form is replaced. In the NUL row the suffix keeps the
    // text beyond the NUL, and the split literal keeps the final c from being read as part of the
    // hex escape.
    const struct {
        const char* name;
        std::string text, printed;
    } cases[] = {
        {"Chinese and ASCII", "生日快樂 ok", "生日快樂 ok"},
        {"a screen clear", "a\x1b[2J\x1b[Hb", "a [2J [Hb"},
        {"a window title", "\x1b]0;owned\x07text", " ]0;owned text"},
        {"line breaks and a tab", "one\ntwo\r\nthree\tfour", "one two  three four"},
        {"NUL and DEL",
         "a\0b\x7f"
         "c"s,
         "a b c"},
        {"C1 as UTF-8: NEL, CSI, the first and the last",
         "a\u0085b\u009b"
         "2Jc\u0080\u009f",
         "a b 2Jc  "},
        {"just past C1: no-break space, é", "a\u00a0b\u00e9", "a\u00a0b\u00e9"},
        {"bidi embeddings, overrides and isolates: the first and the last", "a\u202ab\u202e\u2066c\u2069d", "a b  c d"},
        {"zero width, byte order mark, soft hyphen, a tag (four bytes)", "a\u200bb\ufeffc\u00add\U000E0041e",
         "a b c d e"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
        {"just past them: per mille, CJK", "\u2030\u2070\u4e2d", "\u2030\u2070\u4e2d"},
        {"C2 at the end, alone", "a\xc2", "a\xc2"},
        {"invalid UTF-8 stays", "\xff\x9b\xe4\xb8", "\xff\x9b\xe4\xb8"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(console_line(c.text), c.printed) << c.name;
}

TEST(speakable_text, full_width_forms_fold_to_ascii_controls_become_spaces_and_the_unreadable_goes) {
    using namespace std::string_literals;
    // The voice of this case reads CJK ideographs of the first block and Greek; nothing else beyond ASCII.
    const CanRead can_read = [](char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x370 && c <= 0x3FF); };
    const struct {
        const char* name;
        std::string text, spoken;
    } cases[] = {
        {"full-width digits", "１２３", "123"},
        {"full-width letters and punctuation", "Ｈｅｌｌｏ，ｗｏｒｌｄ！", "Hello,world!"},
        {"the first and the last full-width form, the ideographic space", "！～　中", "!~ 中"},
        {"just past them: half-width katakana, full-width cent", "\uFF61\uFFE0", ""},
        {"Chinese, Latin and digits kept", "第3名 vocix說中文", "第3名 vocix說中文"},
        {"a rare character goes", "你\U00020BB7好", "你好"},
        {"between two ASCII words it leaves a space", "a\U00020BB7b", "a b"},
        {"and none beside a space", "a \U00020BB7b", "a b"},
        {"readable beyond CJK", "α=1", "α=1"},
        {"NUL, tab, line feed, DEL", "一\0二\t三\n四\x7f五"s, "一 二 三 四 五"},
        {"C1 as UTF-8", "a\u0085b", "a b"},
        {"invalid UTF-8, an overlong slash, a surrogate", "a\xff\xc0\xaf\xed\xa0\x80z", "a z"},
        {"cut short at the end", "中\xe4\xb8", "中"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(speakable_text(c.text, can_read), c.spoken) << c.name;
    // With no one to ask, only ASCII and its full-width forms stay.
    EXPECT_EQ(speakable_text("ａ中b", {}), "a b");
}

// The valid picture that most rows of the table below are made from, by cutting it, adding to it
// or changing the size it declares.
const std::string& background = test::embedded::bg1_jpg;

std::string cut(const std::string& bytes, std::size_t size) { return bytes.substr(0, size); }

// The picture's first scan begins after its header, FF DA and the header's length.
std::size_t scan_data_start(const std::string& jpeg) {
    // Takes the first FF DA in the bytes without walking the segments, so it suits only a picture
    // with no such pair earlier, for instance inside a thumbnail.
    const std::size_t sos = jpeg.find("\xFF\xDA");
    // The length counts its own two bytes, so marker position + 2 + length is the first byte of
    // scan data. The casts keep a byte of 0x80 or more from filling the upper bits of the result.
    return sos + 2 +
           (std::size_t(static_cast<unsigned char>(jpeg[sos + 2])) << 8 | static_cast<unsigned char>(jpeg[sos + 3]));
}

// An APP1 segment holding a thumbnail's last bytes, its own end marker included.
const std::string thumbnail_segment("\xFF\xE1\x00\x08\x12\x34\xFF\xD9", 8);

TEST(picture_check, refuses_a_picture_too_large_cut_short_or_not_jpeg_before_decoding) {
    const std::string too_large = "the picture is 30000x30000 pixels, over 8192 on a side";
    const std::string cut_short = "the picture is cut short (no end-of-image marker)";
    const std::string broken = "broken JPEG marker structure";
    const std::size_t scan = scan_data_start(background);
    // No value in problem means the picture is accepted. The size is judged before completeness,
    // so a picture both too large and cut short is reported as too large. Within the scan, FF 00
    // and the restart marker FF D3 do not end it, and extra FF bytes may stand before the end
    // marker. The row with a second frame header relies on a picture of three components: its scan
    // header then takes 14 bytes with the marker and its frame header 19.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> problem;
    } cases[] = {
        {"the data file", background, std::nullopt},
        {"bytes after its end", background + "trailing", std::nullopt},
        {"8192 on each side", test::jpeg_declaring(background, 8192, 8192), std::nullopt},
        {"a thumbnail inside", background.substr(0, 2) + thumbnail_segment + background.substr(2), std::nullopt},
        {"fill, stuffed and restart bytes",
         background.substr(0, scan) + std::string("\xFF\x00\xFF\xD3", 4) +
             background.substr(scan, background.size() - scan - 2) + std::string("\xFF\xFF\xFF\xD9", 4),
         std::nullopt},
        {"30000 on each side", test::jpeg_declaring(background, 30000, 30000), too_large},
        {"one too wide", test::jpeg_declaring(background, 8193, 1),
         "the picture is 8193x1 pixels, over 8192 on a side"},
        {"one too high", test::jpeg_declaring(background, 1, 8193),
         "the picture is 1x8193 pixels, over 8192 on a side"},
        {"the largest size declared", test::jpeg_declaring(background, 65535, 65535),
         "the picture is 65535x65535 pixels, over 8192 on a side"},
        {"too large and cut short", cut(test::jpeg_declaring(background, 30000, 30000), scan + 10), too_large},
        {"no height", test::jpeg_declaring(background, 800, 0), "the picture is 800x0 pixels: empty"},
        {"cut in the scan", cut(background, background.size() / 2), cut_short},
        {"cut before the scan", cut(background, scan - 20), cut_short},
        {"cut in the end marker", cut(background, background.size() - 1), cut_short},
        {"cut before the end marker", cut(background, background.size() - 2), cut_short},
        {"only the start marker", cut(background, 2), cut_short},
        {"cut after a thumbnail's end marker", background.substr(0, 2) + thumbnail_segment, cut_short},
        {"an end marker and no scan", std::string("\xFF\xD8\xFF\xD9", 4), broken},
        {"a segment length under 2", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6) + background.substr(2), broken},
        {"a second start marker", std::string("\xFF\xD8", 2) + background, broken},
        {"a second frame header",
         background.substr(0, scan - 14) + background.substr(background.find("\xFF\xC0"), 19) +
             background.substr(scan - 14),
         broken},
        {"a PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a JPEG picture"},
        {"text", "this is not what the name says\n", "not a JPEG picture"},
        {"nothing", "", "not a JPEG picture"},
    };
    for (const auto& c : cases) EXPECT_EQ(jpeg_problem(c.bytes), c.problem) << c.name;
}

// What follows "<path>." in the names of temporary files.
TEST(temporary_name, gives_the_pid_of_a_writer_s_part_file_and_nothing_else) {
    // The process id must be a plain decimal number above zero that fits 64 bits: 4294967296
    // passes, twenty nines do not, nor does a sign. The random part is exactly six ASCII letters
    // or digits; the row ending in é has six bytes there but is still refused.
    const struct {
        const char* tail;
        std::optional<std::uint64_t> pid;
    } cases[] = {
        {"123.Ab3dE9.part", 123},
        {"123.part", 123},  // as written before the names had a random part
        {"4294967296.zzzzzz.part", 4294967296},
        {"123.Ab3dE.part", std::nullopt},
        {"123.Ab3dE99.part", std::nullopt},
        {"123.Ab3dE!.part", std::nullopt},
        {"123.Ab3d\xc3\xa9.part", std::nullopt},
        {"123.Ab3dE9.part.bak", std::nullopt},
        {"0.Ab3dE9.part", std::nullopt},
        {"-5.part", std::nullopt},
        {"+5.part", std::nullopt},
        {"x1.part", std::nullopt},
        {"1x.part", std::nullopt},
        {"99999999999999999999.part", std::nullopt},
        {".part", std::nullopt},
        {"part", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(temporary_pid(c.tail), c.pid) << c.tail;

    std::set<std::string> drawn;
    for (int i = 0; i < 20; ++i) {
        const std::string suffix = random_suffix();
        // Ties the writer to the reader: a suffix that temporary_pid did not accept would leave
        // names whose process cannot be told.
        EXPECT_EQ(temporary_pid("1." + suffix + ".part"), 1u) << suffix;
        drawn.insert(suffix);
    }
    // A set drops duplicates, so a count of 20 means that no suffix was drawn twice.
    EXPECT_EQ(drawn.size(), 20u);
}

// A file that cannot be written names its folder and the system's reason, and
// says what to do when the folder is not open to the user; on both systems.
TEST(temporary_name, a_folder_it_cannot_write_in_is_named_with_what_to_do) {
    // The system's reason is put into the middle of a sentence, so its first letter is made small.
    // The last argument decides whether the advice is added.
    EXPECT_EQ(cannot_write_in("temp.mp3", "/home/u/notes", "Read-only file system", true),
              "temp.mp3: cannot write in /home/u/notes: read-only file system; start vocix in a folder it may write "
              "to");
    EXPECT_EQ(cannot_write_in("t1.mp3", "C:\\Users\\u", "Access is denied", true),
              "t1.mp3: cannot write in C:\\Users\\u: access is denied; start vocix in a folder it may write to");
    // Without a folder name the message says "its folder" instead, and with false it ends at the
    // reason.
    EXPECT_EQ(cannot_write_in("x/t1.mp3", "", "No such file or directory", false),
              "x/t1.mp3: cannot write in its folder: no such file or directory");
}

TEST(replies_file, keeps_rows_in_order_and_names_each_bad_line_with_its_reason) {
    const RepliesFile file = parse_replies_file(
        "\xEF\xBB\xBF# my replies\r\n"
        "\r\n"
        "你好 = 你好啊\r\n"
        "播放* = 好的，播放{}\r\n"
        "  天氣*   =   run /usr/bin/weather \"台北 市\" {}  \r\n"
        "no equals here\n"
        " = 沒有\n"
        "。！ = only punctuation to compare\n"
        "空 =   \n"
        "開 = run \"unclosed\n"
        "跑 = run\n"
        "壞 = run {} x\n"
        "也壞 = run pre{}fix\n"
        "時間 = run date \"+%H 點\" \"\" a\"b c\"d\n"
        "說 = running = late\n"
        "\t# indented comment\n"
        "* = 什麼{}");
    struct Row {
        std::size_t line;
        std::string heard;
        bool prefix;
        std::string reply;
        std::vector<std::string> run;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;
    for (const ReplyRow& row : file.rows) rows.push_back({row.line, row.heard, row.prefix, row.reply, row.run});
    const std::vector<Row> expected{
        {3, "你好", false, "你好啊", {}},
        {4, "播放", true, "好的，播放{}", {}},
        {5, "天氣", true, "run /usr/bin/weather \"台北 市\" {}", {"/usr/bin/weather", "台北 市", "{}"}},
        {14, "時間", false, "run date \"+%H 點\" \"\" a\"b c\"d", {"date", "+%H 點", "", "ab cd"}},
        {15, "說", false, "running = late", {}},
        {17, "", true, "什麼{}", {}},
    };
    EXPECT_EQ(rows, expected);
    std::vector<std::pair<std::size_t, std::string>> bad;
    for (const BadReplyLine& line : file.bad_lines) bad.emplace_back(line.line, line.reason);
    const std::vector<std::pair<std::size_t, std::string>> expected_bad{
        {6, "not HEARD = REPLY, a comment (#) or blank"},
        {7, "HEARD has nothing to compare (only space and punctuation)"},
        {8, "HEARD has nothing to compare (only space and punctuation)"},
        {9, "REPLY is empty"},
        {10, "a double quote is left open"},
        {11, "\"run\" names no program"},
        {12, "{} may stand among the arguments only, never as the program"},
        {13, "{} may stand among the arguments only, never as the program"},
    };
    EXPECT_EQ(bad, expected_bad);
    EXPECT_EQ(shown_row(file.rows[1]), "播放* = 好的，播放{}");
}

// A start row: the words up to a ";" outside quotes are the program and its
// arguments, what follows is said once it has started.
TEST(replies_file, start_rows_split_the_program_from_what_is_said) {
    const RepliesFile file = parse_replies_file(
        "瀏覽器 = start firefox --new-window ; 好的，打開了\n"
        "查* = start xdg-open \"https://example.org/?q={};x\"\n"
        "播放 = start mpv radio.m3u\n"
        "壞 = start ; 什麼\n"
        "也壞 = start {}\n"
        "starter = started\n");
    struct Row {
        std::string heard;
        std::vector<std::string> run;
        bool start;
        std::string said;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;
    for (const ReplyRow& row : file.rows) rows.push_back({row.heard, row.run, row.start, row.said});
    const std::vector<Row> expected{
        {"瀏覽器", {"firefox", "--new-window"}, true, "好的，打開了"},
        {"查", {"xdg-open", "https://example.org/?q={};x"}, true, ""},
        {"播放", {"mpv", "radio.m3u"}, true, ""},
        {"starter", {}, false, ""},
    };
    EXPECT_EQ(rows, expected);
    std::vector<std::pair<std::size_t, std::string>> bad;
    for (const BadReplyLine& line : file.bad_lines) bad.emplace_back(line.line, line.reason);
    EXPECT_EQ(bad, (std::vector<std::pair<std::size_t, std::string>>{
                       {4, "\"start\" names no program"},
                       {5, "{} may stand among the arguments only, never as the program"}}));
}

// Both scripts fold to one key, character by character, with the forms
// OpenCC gives a character inside a phrase; other texts stay apart.
TEST(reply_key, meets_across_scripts_and_keeps_other_words_apart) {
    const struct {
        std::string_view traditional, simplified;
    } same[] = {
        {"生日快樂", "生日快乐"}, {"請說", "请说"}, {"頭髮", "头发"},         {"發展", "发展"}, {"乾隆", "乾隆"},
        {"乾淨", "干净"},         {"項鍊", "项链"}, {"鍛鍊", "锻炼"},         {"計畫", "计划"}, {"畫畫", "画画"},
        {"沈默", "沉默"},         {"瞭解", "了解"}, {"傢俱", "家具"},         {"麵包", "面包"}, {"臺灣", "台湾"},
        {"裡面", "里面"},         {"裏面", "里面"}, {"打開音樂", "打开音乐"}, {"鐘", "钟"},     {"𠁞", "𠀾"},
    };
    for (const auto& c : same) EXPECT_EQ(reply_key(c.traditional), reply_key(c.simplified)) << c.traditional;
    EXPECT_EQ(reply_key("生日快樂"), "生日快乐");
    for (const auto& [a, b] : {std::pair<std::string_view, std::string_view>{"你好", "您好"},
                               {"生日快乐你好", "生日快樂"},
                               {"天", "夫"},
                               {"OK", "ok"}})
        EXPECT_NE(reply_key(a), reply_key(b)) << a;
    // For every character: a key is its own key, and no longer than the text.
    for (char32_t c = 0x80; c < 0x30000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const char32_t key = script_key(c);
        ASSERT_EQ(script_key(key), key) << "U+" << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_LE(utf8_bytes(key).size(), utf8_bytes(c).size()) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(replies_file, compares_as_the_built_in_replies_and_keeps_what_followed_as_heard) {
    const RepliesFile file = parse_replies_file(
        "123 = 四五六\n"
        "12* = 十二開頭\n"
        "播放* = 好的，播放{}\n"
        "播放音樂 = never: the row above comes first\n"
        "天氣* = run weather {}\n"
        "生日快樂 = 謝謝\n");
    ASSERT_TRUE(file.bad_lines.empty());
    const struct {
        std::string heard;
        std::size_t line;  // 0: no row
        std::string rest;
    } cases[] = {
        {"123", 1, ""},
        {" 一二三。", 1, ""},
        {"１２３！", 1, ""},
        {"1234", 2, "34"},
        {"十二", 0, ""},
        {"播放周杰倫的歌。", 3, "周杰倫的歌"},
        {"「播放」， 周杰倫！", 3, "周杰倫"},
        {"播放", 3, ""},
        {"播放音樂", 3, "音樂"},
        {"播放音乐", 3, "音乐"},
        {"請播放音樂", 0, ""},
        {"天气 台北 市。", 5, "台北 市"},
        {"生日快乐", 6, ""},
        {"生日快樂吧", 0, ""},
        {"。！ ", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heard);
        const auto match = match_reply(file.rows, c.heard);
        ASSERT_EQ(match.has_value(), c.line != 0);
        if (!match) continue;
        EXPECT_EQ(match->row->line, c.line);
        EXPECT_EQ(match->rest, c.rest);
    }
    // A lone "*" answers everything there is to compare, with all of it.
    const RepliesFile anything = parse_replies_file("* = 你說了{}\n");
    const auto all = match_reply(anything.rows, "  你好嗎？");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rest, "你好嗎");
    EXPECT_FALSE(match_reply(anything.rows, "？"));

    EXPECT_EQ(with_rest("好的，播放{}", "周杰倫"), "好的，播放周杰倫");
    EXPECT_EQ(with_rest("{}和{}", "你"), "你和你");
    EXPECT_EQ(with_rest("沒有{", "x"), "沒有{");
    EXPECT_EQ(with_rest("{}", ""), "");
}

}  // namespace
}  // namespace vocix

// A server's reason is one short line of UTF-8 whatever bytes it came in.
TEST(server_message, bytes_that_are_not_text_are_cut_and_shown_as_such) {
    const std::string body(3000, '\x94');
    const std::string shown = vocix::server_message(body, "text/plain");
    EXPECT_EQ(shown, [] {
        std::string expected;
        for (int i = 0; i < 120; ++i) expected += "\uFFFD";
        return expected + "…";
    }());
    EXPECT_EQ(vocix::server_message("bad \xff gateway", ""), "bad \uFFFD gateway");
    EXPECT_EQ(vocix::server_message(std::string(130, 'a'), ""), std::string(120, 'a') + "…");
    EXPECT_EQ(vocix::server_message("伺服器忙碌", "text/plain; charset=utf-8"), "伺服器忙碌");
}

// A program's output, colours and control bytes out, its words kept.
TEST(program_text, takes_terminal_sequences_and_control_bytes_out) {
    const struct {
        std::string output, text;
    } rows[] = {
        {"\x1b[1;31m錯誤\x1b[0m：找不到", "錯誤：找不到"},
        {"\x1b]0;title\x07現在三點", "現在三點"},
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {std::string("a\0b\x07"
                     "c\x7f"
                     "\rd",
                     8),
         "abcd"},
        {"line one\n\tline two", "line one\n\tline two"},
        {"\x1b(Bplain\x1b", "plain"},  // a two-byte sequence, and a lone ESC at the end
        {"\x1b[", ""},                 // a sequence cut short
        {"你好 123", "你好 123"},
    };
    for (const auto& row : rows) EXPECT_EQ(vocix::program_text(row.output), row.text) << row.output;
}

// Several encoders' outputs joined, as streaming synthesis servers send them:
// one stream without the pieces' own ID3v2 tags and Xing, Info or VBRI
// frames; a stream of one piece stays as it is.
TEST(mp3, joined_encoder_outputs_become_one_stream_without_their_tags) {
    namespace embedded = vocix::test::embedded;
    // A tag frame: a copy of the piece's first frame with the tag where its
    // audio starts. The fixtures are MPEG-2 layer III at 32 kbit/s and
    // 22.05 kHz: 104 bytes a frame, and the padding bit's one more.
    const auto frame_length = [](const std::string& mp3) {
        return std::size_t{104} + ((static_cast<unsigned char>(mp3[2]) >> 1) & 1);
    };
    const auto tagged = [&](const std::string& mp3, const char* tag, std::size_t at) {
        std::string frame = mp3.substr(0, frame_length(mp3));
        frame.replace(at, 4, tag);
        return frame;
    };
    const std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0');
    const std::string& beep = embedded::beep_mp3;  // MPEG-2, mono: the tag after 4 + 9 bytes
    const std::string& boop = embedded::boop_mp3;
    const std::string info = tagged(beep, "Info", 13), xing = tagged(boop, "Xing", 13), vbri = tagged(beep, "VBRI", 36);

    const struct {
        const char* name;
        std::string bytes, stream;
    } rows[] = {
        {"two pieces, each with its Info frame", info + beep + info + boop, beep + boop},
        {"each with an ID3 tag too", id3 + xing + beep + id3 + info + boop, beep + boop},
        {"a VBRI frame mid-stream", beep + vbri + boop, beep + boop},
        {"one piece with its tag: as it is", id3 + info + beep, id3 + info + beep},
        {"no tag at all", beep + boop, beep + boop},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string stream = vocix::joined_stream(row.bytes);
        EXPECT_TRUE(stream == row.stream) << stream.size() << " bytes, not " << row.stream.size();
        EXPECT_TRUE(vocix::is_mp3(stream));
    }
    // MPEG-1 stereo: the tag after 4 + 32 bytes.
    std::string mpeg1(417, '\0');  // 128 kbit/s at 44.1 kHz
    mpeg1.replace(0, 4, std::string("\xff\xfb\x90\x00", 4));
    std::string mpeg1_info = mpeg1;
    mpeg1_info.replace(36, 4, "Info");
    EXPECT_TRUE(vocix::joined_stream(mpeg1_info + mpeg1 + mpeg1_info + mpeg1) == mpeg1 + mpeg1);
}

// Every reader of text reads UTF-8 the same strict way: a byte that starts no
// well-formed character is one stray byte, the next one is read afresh.
TEST(utf8, reads_well_formed_characters_and_takes_every_other_byte_alone) {
    const struct {
        std::string text;
        char32_t code_point;  // of the first character, when it is one
        std::size_t length;
        bool is_character, cut_short;
    } rows[] = {
        {"a", U'a', 1, true, false},
        {"\xc2\xa0", 0xA0, 2, true, false},
        {"你", U'你', 3, true, false},
        {"\xf0\x9f\x98\x80", 0x1F600, 4, true, false},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true, false},
        {"\xc0\x91", 0, 1, false, false},          // overlong U+0011
        {"\xc1\xbf", 0, 1, false, false},          // overlong U+007F
        {"\xe0\x80\x80", 0, 1, false, false},      // overlong U+0000
        {"\xf0\x80\x80\x80", 0, 1, false, false},  // overlong U+0000
        {"\xed\xa0\x80", 0, 1, false, false},      // a surrogate
        {"\xf4\x90\x80\x80", 0, 1, false, false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", 0, 1, false, false},
        {"\x94", 0, 1, false, false},  // a stray continuation byte
        {"\xe4\xbd"
         "a",
         0, 1, false, false},             // broken by an ASCII byte
        {"\xe4\xbd", 0, 1, false, true},  // the text ends inside it
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        const vocix::Utf8Char c = vocix::utf8_char_at(row.text, 0);
        EXPECT_EQ(c.is_character, row.is_character);
        EXPECT_EQ(c.length, row.length);
        EXPECT_EQ(c.cut_short, row.cut_short);
        if (row.is_character) {
            EXPECT_EQ(c.code_point, row.code_point);
            EXPECT_EQ(vocix::utf8_bytes(c.code_point), row.text);
        }
    }
    EXPECT_EQ(vocix::utf8_repaired("a\xc0\x91你\xe4\xbd"), "a\uFFFD\uFFFD你\uFFFD\uFFFD");
    // The readers built on it agree: three stray bytes are three characters.
    EXPECT_EQ(vocix::count_chars("\xc0\x91\x94"), 3U);
}

// Lines that fit the window: Chinese cut anywhere, a word of letters moved
// whole to the next line, the text's own line ends kept.
TEST(wrap_lines, cut_between_characters_and_before_a_word_that_does_not_fit) {
    const auto measure = [](std::string_view text) { return static_cast<int>(vocix::count_chars(text)) * 10; };
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } rows[] = {
        {"今天天氣很好，適合散步", {"今天天氣很", "好，適合散", "步"}},
        {"hello world again", {"hello", "world", "again"}},
        {"ab cdefgh", {"ab", "cdefg", "h"}},
        {"好 ok 嗎", {"好 ok", "嗎"}},
        {"a\n\nb", {"a", "", "b"}},
        {"", {}},
        {"\xff\xff\xff\xff\xff\xff", {"\xff\xff\xff\xff\xff", "\xff"}},
    };
    for (const auto& row : rows) EXPECT_EQ(vocix::wrap_lines(row.text, 50, measure), row.lines) << row.text;
    // A character wider than the line stands alone.
    EXPECT_EQ(vocix::wrap_lines("字字", 5, measure), (std::vector<std::string>{"字", "字"}));
}
