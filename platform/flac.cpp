/*
 * Encodes 16-bit mono samples as FLAC through libFLAC, which hands its output to callbacks that
 * store it in memory. encode_flac takes the whole sound at once and lets libFLAC seek back in the
 * buffer to complete the header. FlacStream takes the sound in pieces: the constructor starts the
 * stream, add calls follow, and finish comes last. What add and finish return, joined in that
 * order, is the whole stream. Failures are thrown as std::runtime_error.
 */
#include "platform/flac.h"

#include "platform/free_with.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vocix {
namespace {

using EncoderPtr = std::unique_ptr<FLAC__StreamEncoder, FreeWith<FLAC__stream_encoder_delete>>;

// The stream being written, seekable so that libFLAC can finish its header.
struct Output {
    std::string bytes;
    std::size_t position = 0;
};

// Overwrites at the position and grows the buffer only past its end: with 100 bytes held, 34
// written at position 8 replace bytes 8 to 41 and the size stays 100.
FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t count,
                                           uint32_t, uint32_t, void* data) {
    auto& out = *static_cast<Output*>(data);
    if (out.position + count > out.bytes.size()) out.bytes.resize(out.position + count);
    std::memcpy(out.bytes.data() + out.position, buffer, count);
    out.position += count;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
    auto& out = *static_cast<Output*>(data);
    // The end itself is allowed, for appending; anything beyond would leave a gap.
    if (offset > out.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    out.position = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

// libFLAC asks for this while writing the header, to know where to seek back to.
FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<const Output*>(data)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

[[noreturn]] void fail(FLAC__StreamEncoder* encoder, const char* doing) {
    throw std::runtime_error(std::string("FLAC encoder: cannot ") + doing + ": " +
                             FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder)]);
}

}  // namespace

std::string encode_flac(std::span<const std::int16_t> samples, unsigned sample_rate) {
    EncoderPtr encoder(FLAC__stream_encoder_new());
    if (!encoder) throw std::runtime_error("FLAC encoder: out of memory");
    FLAC__StreamEncoder* e = encoder.get();
    // `&=` does not short-circuit, so every setter runs and one check covers them all. Settings
    // are only accepted before the stream is initialised.
    bool ok = FLAC__stream_encoder_set_channels(e, 1);
    ok &= FLAC__stream_encoder_set_bits_per_sample(e, 16);
    ok &= FLAC__stream_encoder_set_sample_rate(e, sample_rate);
    ok &= FLAC__stream_encoder_set_compression_level(e, 5);
    ok &= FLAC__stream_encoder_set_total_samples_estimate(e, samples.size());
    if (!ok) fail(e, "set up");

    Output out;
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(e, write_bytes, seek_to, tell, nullptr, &out);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw std::runtime_error(std::string("FLAC encoder: cannot start: ") +
                                 FLAC__StreamEncoderInitStatusString[status]);

    // libFLAC takes 32-bit samples, so they are widened block by block: 10000 samples go in as
    // 4096, 4096 and 1808.
    std::vector<FLAC__int32> block(4096);
    for (std::size_t at = 0; at < samples.size(); at += block.size()) {
        const std::size_t count = std::min(block.size(), samples.size() - at);
        std::copy_n(samples.begin() + static_cast<long>(at), count, block.begin());
        if (!FLAC__stream_encoder_process_interleaved(e, block.data(), static_cast<uint32_t>(count))) fail(e, "encode");
    }
    // Writes the samples still buffered, then the final header, so the bytes are complete only
    // after this. Empty input gets here too and gives a stream without audio frames.
    if (!FLAC__stream_encoder_finish(e)) fail(e, "finish");
    return std::move(out.bytes);
}

namespace {

// Every byte the encoder writes: no seeking back, so the header stays as first written.
FLAC__StreamEncoderWriteStatus append_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t count,
                                            uint32_t, uint32_t, void* data) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), count);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

// The encoder keeps a pointer to `made`, so this needs a fixed address while the stream is open.
struct FlacStream::Encoder {
    EncoderPtr encoder{FLAC__stream_encoder_new()};
    std::string made;
    bool finished = false;
};

FlacStream::FlacStream(unsigned sample_rate) : encoder_(std::make_unique<Encoder>()) {
    FLAC__StreamEncoder* e = encoder_->encoder.get();
    if (!e) throw std::runtime_error("FLAC encoder: out of memory");
    bool ok = FLAC__stream_encoder_set_channels(e, 1);
    ok &= FLAC__stream_encoder_set_bits_per_sample(e, 16);
    ok &= FLAC__stream_encoder_set_sample_rate(e, sample_rate);
    ok &= FLAC__stream_encoder_set_compression_level(e, 5);
    // A frame comes out only once its block is full, so the block size sets the delay: 1152
    // samples are 72 ms at 16000 Hz.
    ok &= FLAC__stream_encoder_set_blocksize(e, 1152);
    if (!ok) fail(e, "set up");
    // This already writes the header into `made`; the first add returns it.
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(e, append_bytes, nullptr, nullptr, nullptr, &encoder_->made);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw std::runtime_error(std::string("FLAC encoder: cannot start: ") +
                                 FLAC__StreamEncoderInitStatusString[status]);
}

FlacStream::~FlacStream() {
    // `made` is destroyed before the encoder, and deleting an encoder finishes an open stream, so
    // that must happen here while `made` still exists.
    if (!encoder_->finished) FLAC__stream_encoder_finish(encoder_->encoder.get());
}

// The result may be empty, as samples wait in libFLAC for a full block. An empty span gives a zero
// block size, but the loop is then never entered.
std::string FlacStream::add(std::span<const std::int16_t> samples) {
    FLAC__StreamEncoder* e = encoder_->encoder.get();
    std::vector<FLAC__int32> block(std::min<std::size_t>(samples.size(), 4096));
    for (std::size_t at = 0; at < samples.size(); at += block.size()) {
        const std::size_t count = std::min(block.size(), samples.size() - at);
        std::copy_n(samples.begin() + static_cast<long>(at), count, block.begin());
        if (!FLAC__stream_encoder_process_interleaved(e, block.data(), static_cast<uint32_t>(count))) fail(e, "encode");
    }
    return std::exchange(encoder_->made, {});
}

std::string FlacStream::finish() {
    // Set first, so that the destructor does not finish again even if this throws.
    encoder_->finished = true;
    if (!FLAC__stream_encoder_finish(encoder_->encoder.get())) fail(encoder_->encoder.get(), "finish");
    return std::exchange(encoder_->made, {});
}

}  // namespace vocix
