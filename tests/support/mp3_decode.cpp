/*
 * Turns an MP3 in memory into 16-bit samples and measures how much of them is loud. The decoder
 * gets all its input in the first call and is then drained block by block; the share is computed
 * from the rate and channel count found on the way.
 */
#include "mp3_decode.h"

#include <mpg123.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace vocix::test {

DecodedMp3 decode_mp3(const std::string& mp3) {
    int error = MPG123_OK;
    const std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> decoder(mpg123_new(nullptr, &error), mpg123_delete);
    if (!decoder) throw std::runtime_error(std::string("mpg123_new: ") + mpg123_plain_strerror(error));
    mpg123_param(decoder.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (mpg123_open_feed(decoder.get()) != MPG123_OK) throw std::runtime_error("mpg123_open_feed failed");

    DecodedMp3 decoded;
    std::vector<unsigned char> out(1 << 16);
    const auto* in = reinterpret_cast<const unsigned char*>(mp3.data());
    std::size_t in_size = mp3.size();
    for (;;) {
        std::size_t done = 0;
        const int status = mpg123_decode(decoder.get(), in, in_size, out.data(), out.size(), &done);
        in = nullptr, in_size = 0;  // fed once
        // The format is announced before its samples; the other encodings are refused because the
        // buffer is read as shorts below.
        if (status == MPG123_NEW_FORMAT) {
            int encoding = 0;
            mpg123_getformat(decoder.get(), &decoded.rate_hz, &decoded.channels, &encoding);
            if (encoding != MPG123_ENC_SIGNED_16) throw std::runtime_error("mpg123: not 16-bit output");
        } else if (status != MPG123_OK && status != MPG123_NEED_MORE) {
            throw std::runtime_error(std::string("mpg123: ") + mpg123_strerror(decoder.get()));
        }
        const auto* pcm = reinterpret_cast<const short*>(out.data());
        decoded.samples.insert(decoded.samples.end(), pcm, pcm + done / sizeof(short));
        // No input is left to give, so a request for more without new output marks the end.
        if (status == MPG123_NEED_MORE && done == 0) return decoded;
    }
}

double voiced_share(const DecodedMp3& d) {
    // At 44100 Hz stereo this is 882 * 2 = 1764 interleaved samples.
    const std::size_t window = static_cast<std::size_t>(d.rate_hz / 50) * d.channels;
    std::size_t windows = 0, voiced = 0;
    // A window of 0, as with nothing decoded, would never advance, so it skips the loop; an
    // incomplete last window is left out.
    for (std::size_t at = 0; window && at + window <= d.samples.size(); at += window, ++windows) {
        double energy = 0;
        for (std::size_t i = at; i < at + window; ++i) energy += double(d.samples[i]) * d.samples[i];
        if (std::sqrt(energy / window) > 300) ++voiced;
    }
    return windows ? double(voiced) / windows : 0;
}

}  // namespace vocix::test
