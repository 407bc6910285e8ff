// The built-in offline voice, in-process, with the network cut off first: its
// MP3 must decode to speech of a plausible length (its phonemes are checked in
// espeak_phonemes_test, which runs on Windows too).
#include "engines/espeak_voice.h"
#include "core/mp3.h"
#include "mp3_decode.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocix {
namespace {

using test::decode_mp3;
using test::DecodedMp3;
using test::voiced_share;

// Milliseconds of silence before the first sample above -40 dBFS.
double leading_silence_ms(const DecodedMp3& d) {
    for (std::size_t i = 0; i < d.samples.size(); ++i)
        if (std::abs(d.samples[i]) > 300) return 1000.0 * double(i / d.channels) / d.rate_hz;
    return 1000 * d.seconds();
}

// Can anything at all be reached? Even loopback is down in a new network namespace.
bool loopback_reachable() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int reason = errno;
    close(fd);
    return result == 0 || reason == ECONNREFUSED;  // refused: the loopback interface answered
}

class espeak_voice : public testing::Test {
protected:
    // The network goes before any test runs: a network namespace of our own
    // (root), or inside a user namespace of our own (anyone else).
    static void SetUpTestSuite() {
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            network_kept_reason = std::strerror(errno);
    }
    static inline std::string network_kept_reason;
};

TEST_F(espeak_voice, runs_with_no_network_at_all) {
    EXPECT_TRUE(network_kept_reason.empty()) << "cannot leave the network: " << network_kept_reason;
    EXPECT_FALSE(loopback_reachable());
}

TEST_F(espeak_voice, speaks_traditional_and_simplified_text_as_mp3_that_decodes_to_speech) {
    struct Case {
        const char* text;
        int syllables;
    };
    const Case cases[] = {
        {"pc vocix說中文", 7},
        {"大家生日快樂", 6},
        {"大家生日快乐", 6},
        {"簡單的程式設計工具就可以完成，            我用它來記錄實驗結果", 24},
        {"简单的程序设计工具就可以完成，我用它来记录实验结果", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string mp3 = espeak_mp3(c.text);
        EXPECT_TRUE(is_mp3(mp3));
        const DecodedMp3 speech = decode_mp3(mp3);
        EXPECT_EQ(speech.rate_hz, 22050);
        EXPECT_EQ(speech.channels, 1);
        // A formant voice speaks some four syllables a second, with pauses at commas.
        EXPECT_GT(speech.seconds(), 0.12 * c.syllables);
        EXPECT_LT(speech.seconds(), 0.6 * c.syllables + 1.0);
        EXPECT_GT(voiced_share(speech), 0.5);
        // The key's sound comes at once: espeak-ng's opening pause (40 ms) is cut.
        // What is left is LAME's encoder delay (50 ms), which this way of feeding
        // libmpg123 keeps; SDL_mixer's skips it by the tag (see the benchmark).
        EXPECT_LT(leading_silence_ms(speech), 65);
    }
}

TEST_F(espeak_voice, reads_what_people_write_never_a_code_point) {
    using namespace std::string_literals;
    // Each text is read as the plain one beside it.
    const struct {
        std::string written, read_as;
    } cases[] = {
        {"１２３", "123"},           // a Mandarin number
        {"Ｈｅｌｌｏ", "Hello"},     // the English word, not four code points
        {"你\U00020BB7好", "你好"},  // 𠮷: not in espeak-ng's dictionary, left out
        {"三\u3005", "三"},          // 々, likewise
        {"你\0好"s, "你 好"},        // a NUL no longer ends the text
        {"你\x1b[2J好", "你 [2J好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(espeak_phonemes(c.written), espeak_phonemes(c.read_as));
        EXPECT_TRUE(is_mp3(espeak_mp3(c.written)));
    }
    EXPECT_EQ(espeak_phonemes("123"), espeak_phonemes("１２３"));
    EXPECT_NE(espeak_phonemes("123").find("s'a55n"), std::string::npos) << "三, sān";
    EXPECT_NE(espeak_phonemes("Ｈｅｌｌｏ").find("(en)"), std::string::npos);
    // What it reads stays: Greek and Latin through their own languages, rare but known characters.
    for (const char* known : {"α", "é", "ǎ", "豈", "㐀", "ㄅ"}) EXPECT_EQ(espeak_text(known), known);
}

TEST_F(espeak_voice, text_with_nothing_to_speak_is_an_error) {
    for (const char* text : {"", "   ", "。，！", " , . "}) {
        try {
            espeak_mp3(text);
            ADD_FAILURE() << "no error for \"" << text << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "espeak-ng: the text holds nothing to speak");
        }
    }
}

}  // namespace
}  // namespace vocix
