/*
 * Decodes FLAC from memory with libFLAC's stream decoder. decode_flac() gives the decoder an
 * Input, and libFLAC calls back for bytes, stream format, samples and errors, each callback
 * reaching that same Input through its data pointer. The result is ok only when decoding, the MD5
 * check and the error flag agree.
 */
#include "flac_decode.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vocix::test {
namespace {

struct Input {
    std::string_view stream;
    std::size_t position = 0;
    DecodedFlac decoded;
    bool error = false;
};

FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
    auto& in = *static_cast<Input*>(data);
    // `bytes` holds the buffer's room on entry and the amount delivered on return. Once the stream
    // is used up n is 0, which is reported as its end.
    const std::size_t n = std::min(*bytes, in.stream.size() - in.position);
    std::memcpy(buffer, in.stream.data() + in.position, n);
    in.position += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                     const FLAC__int32* const channels[], void* data) {
    auto& out = static_cast<Input*>(data)->decoded;
    // The block size counts samples per channel. The cast keeps the value of samples up to 16 bits
    // wide.
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
        out.samples.push_back(static_cast<std::int16_t>(channels[0][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    auto& out = static_cast<Input*>(data)->decoded;
    out.sample_rate = block->data.stream_info.sample_rate;
    out.channels = block->data.stream_info.channels;
    out.bits_per_sample = block->data.stream_info.bits_per_sample;
}

// The decoder can find its place again after damage and still finish normally, so the error is
// remembered here.
void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    static_cast<Input*>(data)->error = true;
}

}  // namespace

DecodedFlac decode_flac(std::string_view stream) {
    std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> decoder(FLAC__stream_decoder_new(),
                                                                                         FLAC__stream_decoder_delete);
    Input in{stream, 0, {}, false};
    // Has to be set before the decoder is initialised.
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    if (FLAC__stream_decoder_init_stream(decoder.get(), read, nullptr, nullptr, nullptr, nullptr, write, metadata,
                                         error, &in) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return {};
    const bool processed = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    const bool finished = FLAC__stream_decoder_finish(decoder.get());  // false when the MD5 differs
    in.decoded.ok = processed && finished && !in.error;
    return in.decoded;
}

}  // namespace vocix::test
