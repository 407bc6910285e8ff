/*
 * Converts a checkpoint's JSON texts and raw weights into the byte strings of a ggml file, without
 * opening a file itself. whisper_shape, mel_filters and token_bytes supply what ggml_file_head
 * writes. safetensors_index then lists the tensors; for each, ggml_tensor_name gives the name,
 * tensor_layout settles dims and type from that name, and ggml_tensor_head and converted_weights
 * must both be given that same type. Input that does not fit is refused with ModelFormatError.
 */
#include "core/ggml_model.h"

#include "core/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace vocix {
namespace {

using nlohmann::json;

// Keeps the low 32 bits, so the value has to fit an int32. The shifts put the lowest byte first
// whatever the host's byte order: 400 (0x190) becomes 90 01 00 00.
void put_int(std::string& out, std::int64_t value) {
    const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

void put_float(std::string& out, float value) {
    const auto v = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Parsing runs with exceptions off, so malformed text comes back as a discarded value and is
// reported as a ModelFormatError naming the file, just as a JSON array or number would be.
json parsed(std::string_view text, const char* file) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) throw ModelFormatError(std::string(file) + ": not a JSON object");
    return value;
}

// The range is tested on the 64-bit value first; at most 1'000'000 is left, so the final read as
// int loses nothing. A missing field, a fraction, zero and a negative number all end in the same
// error.
int positive_field(const json& config, const char* name) {
    const auto found = config.find(name);
    if (found == config.end() || !found->is_number_integer() || found->get<std::int64_t>() <= 0 ||
        found->get<std::int64_t>() > 1'000'000)
        throw ModelFormatError(std::string("config.json: no ") + name + " (a positive whole number)");
    return found->get<int>();
}

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double mel_step_hz = 200.0 / 3;
// The two halves of the scale meet at 1000 / 66.67 = 15 mel. hz_to_mel and mel_to_hz branch at
// this same point, which keeps them inverses of each other.
constexpr double log_from_hz = 1000, log_from_mel = log_from_hz / mel_step_hz;
// 27 mel steps cover a factor of 6.4 in frequency, so above 1 kHz each mel multiplies the
// frequency by about 1.071.
const double log_step = std::log(6.4) / 27;

double hz_to_mel(double hz) {
    return hz < log_from_hz ? hz / mel_step_hz : log_from_mel + std::log(hz / log_from_hz) / log_step;
}
double mel_to_hz(double mel) {
    return mel < log_from_mel ? mel * mel_step_hz : log_from_hz * std::exp(log_step * (mel - log_from_mel));
}

// GPT-2's byte-level alphabet: each byte's character, read backwards.
std::map<char32_t, unsigned char> byte_of_character() {
    std::map<char32_t, unsigned char> bytes;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
        // Printable bytes stand for themselves; the others take the characters from 256 upwards in
        // byte order. The space, byte 32, comes after 32 other unprintable bytes and so is
        // character 288 (U+0120). next advances only for unprintable bytes, and the order of the
        // loop is part of the mapping.
        bytes[printable ? static_cast<char32_t>(b) : next++] = static_cast<unsigned char>(b);
    }
    return bytes;
}

// The code points of UTF-8 text; nothing for text that is not UTF-8.
std::optional<std::u32string> code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_char_at(text, at);
        if (!c.is_character) return std::nullopt;
        out += c.code_point;
        at += c.length;
    }
    return out;
}

// 0 means a type that cannot be converted; callers must test for it before they divide or multiply
// by the size.
std::size_t element_bytes(std::string_view dtype) {
    if (dtype == "F32") return 4;
    if (dtype == "F16" || dtype == "BF16") return 2;
    return 0;
}

}  // namespace

WhisperShape whisper_shape(std::string_view config_json) {
    const json config = parsed(config_json, "config.json");
    WhisperShape shape;
    shape.n_vocab = positive_field(config, "vocab_size");
    shape.n_audio_ctx = positive_field(config, "max_source_positions");
    shape.n_audio_state = positive_field(config, "d_model");
    shape.n_audio_head = positive_field(config, "encoder_attention_heads");
    shape.n_audio_layer = positive_field(config, "encoder_layers");
    shape.n_text_ctx = positive_field(config, "max_target_positions");
    // The config gives one width, d_model, which serves the encoder and the decoder alike.
    shape.n_text_state = shape.n_audio_state;
    shape.n_text_head = positive_field(config, "decoder_attention_heads");
    shape.n_text_layer = positive_field(config, "decoder_layers");
    shape.n_mels = positive_field(config, "num_mel_bins");
    if (shape.n_mels > 512) throw ModelFormatError("config.json: num_mel_bins is not a Whisper model's");
    return shape;
}

// Places n_mels + 2 points evenly on the mel scale from 0 to 8 kHz; filter m is the triangle that
// rises from point m to m + 1 and falls to m + 2, so neighbours overlap. The result is one flat
// array, row after row, in the order ggml_file_head writes it.
std::vector<float> mel_filters(int n_mels) {
    constexpr double sample_rate = 16'000;
    constexpr int n_fft = 400;
    std::vector<double> mel_hz(static_cast<std::size_t>(n_mels) + 2);
    const double top = hz_to_mel(sample_rate / 2);
    for (std::size_t i = 0; i < mel_hz.size(); ++i)
        mel_hz[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(mel_hz.size() - 1));
    std::vector<float> filters(static_cast<std::size_t>(n_mels) * whisper_n_fft_bins);
    for (std::size_t m = 0; m < static_cast<std::size_t>(n_mels); ++m) {
        // A height of 2 / width gives each triangle an area of 1 in Hz, so the wide filters at
        // high frequencies do not outweigh the narrow ones.
        const double area = 2.0 / (mel_hz[m + 2] - mel_hz[m]);
        for (std::size_t bin = 0; bin < whisper_n_fft_bins; ++bin) {
            const double hz = static_cast<double>(bin) * sample_rate / n_fft;
            const double rising = (hz - mel_hz[m]) / (mel_hz[m + 1] - mel_hz[m]);
            const double falling = (mel_hz[m + 2] - hz) / (mel_hz[m + 2] - mel_hz[m + 1]);
            // Outside the triangle one of the slopes is negative, and max turns that into 0. With
            // 80 mels the first filter has its points at 0, 37.24 and 74.48 Hz; bin 1 (40 Hz) has
            // rising 1.07 and falling 0.926, times 2 / 74.48, which gives 0.0249.
            filters[m * whisper_n_fft_bins + bin] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return filters;
}

std::vector<std::string> token_bytes(std::string_view vocab_json) {
    const json vocab = parsed(vocab_json, "vocab.json");
    if (vocab.size() > 10'000'000) throw ModelFormatError("vocab.json: too many tokens");
    // One slot for each token. Ids are held below the slot count and a filled slot is refused, so
    // once the loop ends no slot can be empty: N different ids from 0 to N - 1 fill N slots. The
    // dereference in the last loop depends on both checks.
    std::vector<std::optional<std::string>> by_id(vocab.size());
    static const std::map<char32_t, unsigned char> bytes = byte_of_character();
    for (const auto& [token, id] : vocab.items()) {
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::uint64_t>() >= by_id.size())
            throw ModelFormatError("vocab.json: token ids are not 0 to " + std::to_string(by_id.size() - 1));
        const auto points = code_points(token);
        if (!points) throw ModelFormatError("vocab.json: a token is not UTF-8");
        std::string raw;
        for (const char32_t c : *points) {
            const auto found = bytes.find(c);
            if (found == bytes.end()) throw ModelFormatError("vocab.json: token " + token + " is not byte-level BPE");
            raw += static_cast<char>(found->second);
        }
        std::optional<std::string>& slot = by_id[id.get<std::size_t>()];
        if (slot) throw ModelFormatError("vocab.json: token id " + std::to_string(id.get<std::size_t>()) + " twice");
        slot = std::move(raw);
    }
    std::vector<std::string> tokens;
    tokens.reserve(by_id.size());
    for (std::optional<std::string>& token : by_id) tokens.push_back(std::move(*token));
    return tokens;
}

std::string ggml_file_head(const WhisperShape& shape, std::span<const float> filters,
                           const std::vector<std::string>& tokens) {
    std::string out;
    put_int(out, 0x67676d6c);  // "ggml"
    for (const int field :
         {shape.n_vocab, shape.n_audio_ctx, shape.n_audio_state, shape.n_audio_head, shape.n_audio_layer,
          shape.n_text_ctx, shape.n_text_state, shape.n_text_head, shape.n_text_layer, shape.n_mels})
        put_int(out, field);
    // The file's general type is f16 even though some tensors are stored as f32; each tensor's own
    // head states the type that applies to it.
    put_int(out, static_cast<int>(TensorType::f16));
    put_int(out, shape.n_mels);
    put_int(out, whisper_n_fft_bins);
    for (const float weight : filters) put_float(out, weight);
    // This is the number of tokens given, not shape.n_vocab; each token follows with its length in
    // front, since its bytes may include zeros.
    put_int(out, static_cast<std::int64_t>(tokens.size()));
    for (const std::string& token : tokens) {
        put_int(out, static_cast<std::int64_t>(token.size()));
        out += token;
    }
    return out;
}

// Whole names are looked up first, then names inside a layer are taken apart.
// "model.decoder.layers.3.encoder_attn.k_proj.weight" loses "model." and the stack, the rest
// splits into "3", "encoder_attn.k_proj" and "weight", and the result is
// "decoder.blocks.3.cross_attn.key.weight". A name that fits neither way throws, so an unexpected
// tensor stops the conversion and is not silently left out.
std::optional<std::string> ggml_tensor_name(std::string_view transformers_name) {
    // The keys contain dots themselves, so a part is all that lies between the layer number and
    // the last dot. std::less<> lets find take a string_view without building a string.
    static const std::map<std::string, std::string, std::less<>> in_layer{
        {"self_attn.k_proj", "attn.key"},
        {"self_attn.q_proj", "attn.query"},
        {"self_attn.v_proj", "attn.value"},
        {"self_attn.out_proj", "attn.out"},
        {"self_attn_layer_norm", "attn_ln"},
        {"encoder_attn.k_proj", "cross_attn.key"},
        {"encoder_attn.q_proj", "cross_attn.query"},
        {"encoder_attn.v_proj", "cross_attn.value"},
        {"encoder_attn.out_proj", "cross_attn.out"},
        {"encoder_attn_layer_norm", "cross_attn_ln"},
        {"fc1", "mlp.0"},
        {"fc2", "mlp.2"},
        {"final_layer_norm", "mlp_ln"},
    };
    static const std::map<std::string, std::string, std::less<>> outside{
        {"encoder.layer_norm.bias", "encoder.ln_post.bias"},
        {"encoder.layer_norm.weight", "encoder.ln_post.weight"},
        {"encoder.embed_positions.weight", "encoder.positional_embedding"},
        {"decoder.layer_norm.bias", "decoder.ln.bias"},
        {"decoder.layer_norm.weight", "decoder.ln.weight"},
        {"decoder.embed_positions.weight", "decoder.positional_embedding"},
        {"decoder.embed_tokens.weight", "decoder.token_embedding.weight"},
        {"encoder.conv1.weight", "encoder.conv1.weight"},
        {"encoder.conv1.bias", "encoder.conv1.bias"},
        {"encoder.conv2.weight", "encoder.conv2.weight"},
        {"encoder.conv2.bias", "encoder.conv2.bias"},
    };
    std::string_view name = transformers_name;
    if (name == "proj_out.weight") return std::nullopt;  // the token embedding once more
    if (name.starts_with("model.")) name.remove_prefix(6);
    if (const auto found = outside.find(name); found != outside.end()) return found->second;
    // <encoder|decoder>.layers.<n>.<part>.<weight|bias>
    for (const std::string_view stack : {"encoder.layers.", "decoder.layers."}) {
        if (!name.starts_with(stack)) continue;
        const std::string_view rest = name.substr(stack.size());
        const std::size_t dot = rest.find('.');
        const std::size_t last = rest.rfind('.');
        // Needs a layer number made of digits and a part between the first and the last dot. With
        // a single dot last equals dot, and the length last - dot - 1 used below would wrap round.
        if (dot == 0 || dot == std::string_view::npos || last == dot ||
            rest.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos)
            break;
        const auto part = in_layer.find(rest.substr(dot + 1, last - dot - 1));
        const std::string_view leaf = rest.substr(last + 1);
        if (part == in_layer.end() || (leaf != "weight" && leaf != "bias")) break;
        // Both stack names begin with eight characters to keep, "encoder." or "decoder.".
        return std::string(stack.substr(0, 8)) + "blocks." + std::string(rest.substr(0, dot)) + "." + part->second +
               "." + std::string(leaf);
    }
    throw ModelFormatError("model.safetensors: tensor " + std::string(transformers_name) +
                           " is not one of a Whisper model's");
}

// Dropping or adding a dim of 1 changes neither the number nor the order of the elements, so the
// weights need no rearranging. A {2048, 512} matrix stays as it is in f16, a {512} layer bias
// stays a vector in f32, and encoder.conv1.bias goes from {512} to {512, 1}, in f32.
TensorLayout tensor_layout(std::string_view ggml_name, const std::vector<std::int64_t>& shape) {
    TensorLayout layout{{}, TensorType::f16};
    for (const std::int64_t dim : shape)
        if (dim != 1) layout.shape.push_back(dim);
    const bool conv_bias = ggml_name == "encoder.conv1.bias" || ggml_name == "encoder.conv2.bias";
    if (conv_bias && layout.shape.size() == 1) layout.shape.push_back(1);
    // conv_bias has to be named here: with its added dim it counts two and would otherwise pass
    // for a matrix.
    if (layout.shape.size() < 2 || conv_bias || ggml_name.ends_with("positional_embedding"))
        layout.type = TensorType::f32;
    return layout;
}

std::string ggml_tensor_head(std::string_view ggml_name, const TensorLayout& layout) {
    std::string out;
    put_int(out, static_cast<std::int64_t>(layout.shape.size()));
    put_int(out, static_cast<std::int64_t>(ggml_name.size()));
    put_int(out, static_cast<int>(layout.type));
    // The shape is held outermost first and written the other way round: {2048, 512} goes out as
    // 512, 2048.
    for (auto dim = layout.shape.rbegin(); dim != layout.shape.rend(); ++dim) put_int(out, *dim);
    out += ggml_name;
    return out;
}

// The entries come out sorted by name, as nlohmann's json keeps its objects, which need not be the
// order of their offsets in the data.
std::vector<SafeTensor> safetensors_index(std::string_view header_json, std::size_t data_bytes) {
    const json header = parsed(header_json, "model.safetensors's header");
    std::vector<SafeTensor> tensors;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") continue;
        const std::string where = "model.safetensors: tensor " + name;
        // Each contains test must come before the [] on the same key, because [] on a const json
        // object is undefined for a key that is absent.
        if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() || !entry.contains("shape") ||
            !entry["shape"].is_array() || !entry.contains("data_offsets") || !entry["data_offsets"].is_array() ||
            entry["data_offsets"].size() != 2)
            throw ModelFormatError(where + ": not a tensor's entry");
        SafeTensor tensor{name, entry["dtype"].get<std::string>(), {}, 0, 0};
        const std::size_t size = element_bytes(tensor.dtype);
        if (size == 0) throw ModelFormatError(where + ": element type " + tensor.dtype + " (F32, F16 or BF16 only)");
        std::uint64_t elements = 1;
        for (const json& dim : entry["shape"]) {
            constexpr std::uint64_t most = std::uint64_t{1} << 40;
            if (!dim.is_number_unsigned()) throw ModelFormatError(where + ": a dimension is not a size");
            const auto size_of_dim = dim.get<std::uint64_t>();
            // Dividing before multiplying keeps the product from overflowing: elements stays at
            // most 2^40, so elements * size below fits 64 bits too. A dimension of 0 skips the
            // division and makes the tensor empty; an empty shape leaves 1 element, a scalar.
            if (size_of_dim != 0 && elements > most / size_of_dim) throw ModelFormatError(where + ": too large");
            elements *= size_of_dim;
            tensor.shape.push_back(dim.get<std::int64_t>());
        }
        for (const json& offset : entry["data_offsets"])
            if (!offset.is_number_unsigned()) throw ModelFormatError(where + ": offsets are not sizes");
        const auto begin = entry["data_offsets"][0].get<std::uint64_t>();
        const auto end = entry["data_offsets"][1].get<std::uint64_t>();
        // begin > end is tested first, or end - begin would wrap round. An F16 tensor of shape {3,
        // 4} must span exactly 24 bytes.
        if (begin > end || end > data_bytes || end - begin != elements * size)
            throw ModelFormatError(where + ": its bytes do not fit its shape or the file");
        tensor.begin = static_cast<std::size_t>(begin);
        tensor.end = static_cast<std::size_t>(end);
        tensors.push_back(std::move(tensor));
    }
    return tensors;
}

// Works on the bits with the sign set aside, in order of size: NaN, too large, too small for a
// normal half, and the normal range. Every NaN becomes one quiet pattern that keeps only the sign.
std::uint16_t half_from_float(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    const std::uint32_t magnitude = bits & 0x7fffffff;
    if (magnitude > 0x7f800000) return static_cast<std::uint16_t>(sign | 0x7e00);   // NaN
    // 0x477ff000 is 65520, halfway between the largest half, 65504, and 65536; the tie already
    // goes to infinity.
    if (magnitude >= 0x477ff000) return static_cast<std::uint16_t>(sign | 0x7c00);  // overflows to infinity
    if (magnitude < 0x38800000) {  // below half's normal range: a subnormal, rounded to nearest even
        const float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;  // 2^24: units of half's smallest step
        // nearbyint rounds ties to even in the default rounding mode, which this relies on. A
        // value that rounds up to 1024 gives 0x400, which is the smallest normal half, so the
        // carry needs no case of its own.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(scaled)));
    }
    // Adding 0xfff plus the lowest kept bit carries a tie upwards only when that bit is odd:
    // 0x3f801000 goes down to 0x3c00, 0x3f803000 up to 0x3c02. A carry out of the mantissa
    // correctly raises the exponent.
    const std::uint32_t rounded = magnitude + 0xfff + ((magnitude >> 13) & 1);
    // 0x38000000 is 112 in the exponent field, the difference between the biases 127 and 15: 1.0
    // (0x3f800000) becomes 0x3c00.
    return static_cast<std::uint16_t>(sign | ((rounded - 0x38000000) >> 13));
}

float float_from_half(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1f, mantissa = half & 0x3ffu;
    // Zero and the subnormals count in steps of 2^-24. The sign is put back as a bit, so negative
    // zero survives.
    if (exponent == 0) {
        const float value = static_cast<float>(mantissa) / 16777216.0f;
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) | sign);
    }
    // A mantissa of 0 gives infinity, any other a NaN.
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000 | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// Each element passes through a float, whatever the two types, and the order is kept. F16 weights
// stored as f16 come back unchanged, except that NaNs take half_from_float's single pattern. Empty
// input of a known type gives an empty string.
std::string converted_weights(std::string_view bytes, std::string_view dtype, TensorType type) {
    const std::size_t size = element_bytes(dtype);
    if (size == 0 || bytes.size() % size != 0) throw ModelFormatError("model.safetensors: weights of a wrong size");
    const std::size_t count = bytes.size() / size;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out(count * (type == TensorType::f32 ? 4 : 2), '\0');
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* at = in + i * size;
        float value = 0;
        // The bytes are put together by shifts, so the host's byte order and the alignment of the
        // input do not matter. A BF16 is the upper half of a float: bytes 80 3f become 0x3f800000,
        // which is 1.0.
        if (dtype == "F32")
            value = std::bit_cast<float>(std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
                                         std::uint32_t{at[3]} << 24);
        else if (dtype == "F16")
            value = float_from_half(static_cast<std::uint16_t>(at[0] | at[1] << 8));
        else
            value = std::bit_cast<float>(std::uint32_t{at[0]} << 16 | std::uint32_t{at[1]} << 24);
        if (type == TensorType::f32) {
            const auto v = std::bit_cast<std::uint32_t>(value);
            for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<char>((v >> (8 * k)) & 0xff);
        } else {
            const std::uint16_t h = half_from_float(value);
            out[i * 2] = static_cast<char>(h & 0xff);
            out[i * 2 + 1] = static_cast<char>(h >> 8);
        }
    }
    return out;
}

}  // namespace vocix
