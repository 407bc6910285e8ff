// The built-in offline voice, in-process, with the network cut off first: its
// MP3 must decode to speech of a plausible length, and it must read Chinese
// characters of either script as Mandarin.
#include "engines/espeak_voice.h"
#include "core/mp3.h"

#include <gtest/gtest.h>
#include <mpg123.h>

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

struct Decoded {
    long rate_hz = 0;
    int channels = 0;
    std::vector<short> samples;

    double seconds() const { return rate_hz ? double(samples.size()) / channels / rate_hz : 0; }
};

// The whole of `mp3` decoded by libmpg123 to 16-bit samples; throws on a refusal.
Decoded decode_mp3(const std::string& mp3) {
    int error = MPG123_OK;
    const std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> decoder(mpg123_new(nullptr, &error), mpg123_delete);
    if (!decoder) throw std::runtime_error(std::string("mpg123_new: ") + mpg123_plain_strerror(error));
    mpg123_param(decoder.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (mpg123_open_feed(decoder.get()) != MPG123_OK) throw std::runtime_error("mpg123_open_feed failed");

    Decoded decoded;
    std::vector<unsigned char> out(1 << 16);
    const auto* in = reinterpret_cast<const unsigned char*>(mp3.data());
    std::size_t in_size = mp3.size();
    for (;;) {
        std::size_t done = 0;
        const int status = mpg123_decode(decoder.get(), in, in_size, out.data(), out.size(), &done);
        in = nullptr, in_size = 0;  // fed once
        if (status == MPG123_NEW_FORMAT) {
            int encoding = 0;
            mpg123_getformat(decoder.get(), &decoded.rate_hz, &decoded.channels, &encoding);
            if (encoding != MPG123_ENC_SIGNED_16) throw std::runtime_error("mpg123: not 16-bit output");
        } else if (status != MPG123_OK && status != MPG123_NEED_MORE) {
            throw std::runtime_error(std::string("mpg123: ") + mpg123_strerror(decoder.get()));
        }
        const auto* pcm = reinterpret_cast<const short*>(out.data());
        decoded.samples.insert(decoded.samples.end(), pcm, pcm + done / sizeof(short));
        if (status == MPG123_NEED_MORE && done == 0) return decoded;
    }
}

// Share of 20 ms windows whose level is that of speech rather than a pause.
double voiced_share(const Decoded& d) {
    const std::size_t window = static_cast<std::size_t>(d.rate_hz / 50) * d.channels;
    std::size_t windows = 0, voiced = 0;
    for (std::size_t at = 0; window && at + window <= d.samples.size(); at += window, ++windows) {
        double energy = 0;
        for (std::size_t i = at; i < at + window; ++i) energy += double(d.samples[i]) * d.samples[i];
        if (std::sqrt(energy / window) > 300) ++voiced;
    }
    return windows ? double(voiced) / windows : 0;
}

// Milliseconds of silence before the first sample above -40 dBFS.
double leading_silence_ms(const Decoded& d) {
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
        const Decoded speech = decode_mp3(mp3);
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

TEST_F(espeak_voice, reads_chinese_characters_of_either_script_as_mandarin) {
    // The voice turns characters into pinyin with tone digits; the plain Mandarin
    // voice of espeak-ng 1.51 reads those digits in English ("(en)... tu:").
    for (const char* text : {"你好，說中文", "你好，说中文", "大家生日快樂", "大家生日快乐", "記錄實驗結果",
                             "记录实验结果", "簡單的程式設計工具就可以完成"}) {
        const std::string phonemes = espeak_phonemes(text);
        EXPECT_FALSE(phonemes.empty()) << text;
        EXPECT_EQ(phonemes.find("(en)"), std::string::npos) << text << " -> " << phonemes;
    }
    // Latin words are English to it: the switch shows, so its absence above means something.
    EXPECT_NE(espeak_phonemes("pc vocix說中文").find("(en)"), std::string::npos);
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
