#include "core/mp3.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vocix {
namespace {

std::uint8_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// Bit rates in kbit/s by row (MPEG-1 layer I, II, III; MPEG-2 and 2.5 layer I;
// MPEG-2 and 2.5 layers II and III) and the header's four-bit index.
constexpr int bitrates_kbps[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int mpeg1_sample_rates[3] = {44100, 48000, 32000};

struct FrameHeader {
    int version, layer, rate_index;  // the header's own fields: the same in every frame of a stream
    std::size_t length;              // bytes, header included
};

// An MPEG audio frame header: 11 sync bits, then version, layer, bit rate and
// sample rate fields that must not hold their reserved or "bad" values. The
// free format (bit rate index 0) gives no frame length and is refused.
std::optional<FrameHeader> frame_header(std::string_view bytes, std::size_t at) {
    if (bytes.size() < at + 4) return std::nullopt;
    const std::uint8_t b1 = byte_at(bytes, at + 1), b2 = byte_at(bytes, at + 2);
    const bool sync = byte_at(bytes, at) == 0xFF && (b1 & 0xE0) == 0xE0;
    const int version = (b1 >> 3) & 0x3, layer = (b1 >> 1) & 0x3;  // version 3: MPEG-1; layer 3: layer I
    const int bitrate_index = (b2 >> 4) & 0xF, rate_index = (b2 >> 2) & 0x3, padding = (b2 >> 1) & 0x1;
    if (!sync || version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 0xF || rate_index == 3)
        return std::nullopt;
    const bool mpeg1 = version == 3;
    const int row = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const long bitrate = bitrates_kbps[row][bitrate_index] * 1000L;
    // MPEG-2 halves the MPEG-1 sample rates, MPEG-2.5 (version 0) quarters them.
    const long sample_rate = mpeg1_sample_rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    std::size_t length = 0;
    if (layer == 3)  // layer I: slots of four bytes
        length = static_cast<std::size_t>((12 * bitrate / sample_rate + padding) * 4);
    else if (layer == 1 && !mpeg1)  // layer III of MPEG-2 and 2.5: half the samples per frame
        length = static_cast<std::size_t>(72 * bitrate / sample_rate + padding);
    else
        length = static_cast<std::size_t>(144 * bitrate / sample_rate + padding);
    return FrameHeader{version, layer, rate_index, length};
}

constexpr std::size_t id3v1_tag_bytes = 128;

// Where the first frame starts: after the ID3v2 tag, if there is one; nothing
// when the tag's size is malformed.
std::optional<std::size_t> first_frame_at(std::string_view bytes) {
    if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3") return 0;
    // The tag's size is four bytes of seven bits each; a footer adds ten bytes.
    std::size_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if (byte_at(bytes, i) & 0x80) return std::nullopt;
        size = (size << 7) | byte_at(bytes, i);
    }
    const bool footer = byte_at(bytes, 5) & 0x10;
    return 10 + size + (footer ? 10 : 0);
}

}  // namespace

namespace {

// Where a frame's Xing or Info tag (after the side information, where its
// audio would start) or VBRI tag stands in `bytes`, if it holds one.
struct TagInFrame {
    std::size_t tag_at;
    bool xing;  // Xing or Info (their layout), not VBRI
};

std::optional<TagInFrame> tag_in_frame(std::string_view bytes, std::size_t at, const FrameHeader& header) {
    const bool mono = (byte_at(bytes, at + 3) >> 6) == 3;
    const std::size_t side_info = header.version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::string_view frame = bytes.substr(at, header.length);
    const std::size_t xing_at = std::min(frame.size(), 4 + side_info);
    const std::string_view tag = frame.substr(xing_at, 4);
    if (tag == "Xing" || tag == "Info") return TagInFrame{at + xing_at, true};
    if (frame.substr(std::min<std::size_t>(frame.size(), 36), 4) == "VBRI") return TagInFrame{at + 36, false};
    return std::nullopt;
}

// Where the frame that declares the whole stream's length is, if the stream
// starts with one.
struct LengthTag {
    std::size_t frame_at, frame_length, tag_at;
    bool xing;
};

std::optional<LengthTag> length_tag(std::string_view bytes) {
    const std::optional<std::size_t> at = first_frame_at(bytes);
    const std::optional<FrameHeader> first = at ? frame_header(bytes, *at) : std::nullopt;
    if (!first || first->layer != 1 || *at + first->length > bytes.size()) return std::nullopt;
    const std::optional<TagInFrame> tag = tag_in_frame(bytes, *at, *first);
    if (!tag) return std::nullopt;
    return LengthTag{*at, first->length, tag->tag_at, tag->xing};
}

}  // namespace

std::string joined_stream(std::string_view bytes) {
    std::string audio;
    bool joined = false, first_frame = true;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::string_view rest = bytes.substr(at);
        if (const std::optional<std::size_t> id3 = first_frame_at(rest); id3 && *id3 > 0 && *id3 <= rest.size()) {
            joined = joined || !first_frame;
            at += *id3;
            continue;
        }
        const std::optional<FrameHeader> header = frame_header(bytes, at);
        if (!header || at + header->length > bytes.size()) {
            audio += rest;  // the end, an ID3v1 tag or junk: is_mp3 judges it
            break;
        }
        if (tag_in_frame(bytes, at, *header))
            joined = joined || !first_frame;
        else
            audio += bytes.substr(at, header->length);
        first_frame = false;
        at += header->length;
    }
    return joined ? audio : std::string(bytes);
}

std::string without_length_tag(std::string_view bytes) {
    const std::optional<LengthTag> tag = length_tag(bytes);
    if (!tag) return std::string(bytes);
    return std::string(bytes.substr(0, tag->frame_at)) + std::string(bytes.substr(tag->frame_at + tag->frame_length));
}

std::string declaring_own_length(std::string_view bytes) {
    std::string out(bytes);
    const std::optional<LengthTag> tag = length_tag(bytes);
    constexpr unsigned frames_flag = 1, bytes_flag = 2;
    if (!tag || !tag->xing || tag->tag_at + 16 > bytes.size()) return out;
    const unsigned flags = byte_at(bytes, tag->tag_at + 7);
    if ((flags & bytes_flag) == 0) return out;
    // The byte count follows the flags, and the frame count when there is one.
    const std::size_t field = tag->tag_at + 8 + ((flags & frames_flag) != 0 ? 4 : 0);
    const std::size_t length = bytes.size() - tag->frame_at;
    for (std::size_t i = 0; i < 4; ++i) out[field + i] = static_cast<char>((length >> (8 * (3 - i))) & 0xFF);
    return out;
}

bool is_mp3(std::string_view bytes) {
    const std::optional<std::size_t> start = first_frame_at(bytes);
    if (!start) return false;
    std::size_t at = *start;
    const std::optional<FrameHeader> first = frame_header(bytes, at);
    if (!first) return false;
    for (at += first->length; at < bytes.size();) {
        const std::string_view rest = bytes.substr(at);
        if (rest.size() < 4) return true;  // a header cut short
        if (rest.substr(0, 3) == "TAG") return rest.size() <= id3v1_tag_bytes;
        const std::optional<FrameHeader> next = frame_header(bytes, at);
        if (!next || next->version != first->version || next->layer != first->layer ||
            next->rate_index != first->rate_index)
            return false;
        at += next->length;
    }
    return true;
}

}  // namespace vocix
