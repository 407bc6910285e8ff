// The pure parts of turning a Whisper checkpoint in the transformers layout
// (config.json, vocab.json, model.safetensors) into the ggml file that
// whisper.cpp loads: the file's head (hyper-parameters, mel filters,
// vocabulary), each tensor's name and head, the safetensors index read, the
// weights converted. The format is whisper.cpp's own (its
// models/convert-h5-to-ggml.py writes the same bytes): little-endian int32
// fields, the magic "ggml", then
//   n_vocab n_audio_ctx n_audio_state n_audio_head n_audio_layer
//   n_text_ctx n_text_state n_text_head n_text_layer n_mels ftype
//   n_mels n_fft  float32 filters[n_mels][n_fft]
//   n_tokens  { length, bytes } each, in id order
//   per tensor: n_dims, name length, type (0 f32, 1 f16), dims (innermost
//   first), name, data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// A checkpoint that cannot be turned into a model: what is wrong, naming the
// file or the tensor.
class ModelFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WhisperShape {
    int n_vocab = 0, n_audio_ctx = 0, n_audio_state = 0, n_audio_head = 0, n_audio_layer = 0;
    int n_text_ctx = 0, n_text_state = 0, n_text_head = 0, n_text_layer = 0, n_mels = 0;
};

// The shape from config.json's text (vocab_size, max_source_positions,
// d_model, encoder_attention_heads, ...); throws ModelFormatError.
WhisperShape whisper_shape(std::string_view config_json);

// Whisper's mel filter bank (Slaney's scale and area normalisation, as
// librosa.filters.mel(sr=16000, n_fft=400, n_mels) computes it): n_mels rows
// of 201 weights.
inline constexpr int whisper_n_fft_bins = 201;
std::vector<float> mel_filters(int n_mels);

// The vocabulary of vocab.json (GPT-2's byte-level tokens, each byte written
// as a printable character) as the bytes of each token, in id order; throws
// ModelFormatError when ids are missing or a token is not byte-level.
std::vector<std::string> token_bytes(std::string_view vocab_json);

// The file's head, up to the first tensor.
std::string ggml_file_head(const WhisperShape& shape, std::span<const float> filters,
                           const std::vector<std::string>& tokens);

enum class TensorType { f32 = 0, f16 = 1 };

// whisper.cpp's name for a transformers tensor ("model.encoder.layers.0.fc1.weight"
// -> "encoder.blocks.0.mlp.0.weight"); nothing for one it does not load
// (proj_out.weight, the decoder's embedding again).
std::optional<std::string> ggml_tensor_name(std::string_view transformers_name);

// How a tensor is stored: its dims with those of size 1 dropped (the conv
// biases get a second dim of 1, as whisper.cpp reads them), and f16 for the
// matrices but f32 for vectors, the conv biases and the positional embeddings.
struct TensorLayout {
    std::vector<std::int64_t> shape;  // outermost first, as safetensors gives it
    TensorType type;
};
TensorLayout tensor_layout(std::string_view ggml_name, const std::vector<std::int64_t>& shape);

std::string ggml_tensor_head(std::string_view ggml_name, const TensorLayout& layout);

// One tensor of a safetensors file: its element type ("F32", "F16", "BF16"),
// shape, and where its bytes are within the data that follows the header.
struct SafeTensor {
    std::string name, dtype;
    std::vector<std::int64_t> shape;
    std::size_t begin = 0, end = 0;
};

// The header of a safetensors file (its JSON, after the 8-byte length) for
// data of `data_bytes`; throws ModelFormatError for any entry whose type,
// shape and offsets do not agree or that lies outside the data.
std::vector<SafeTensor> safetensors_index(std::string_view header_json, std::size_t data_bytes);

// Elements of `dtype` (F32, F16 or BF16, little-endian) as `type`'s bytes.
std::string converted_weights(std::string_view bytes, std::string_view dtype, TensorType type);

// IEEE half precision, rounded to nearest even; and back.
std::uint16_t half_from_float(float value);
float float_from_half(std::uint16_t half);

}  // namespace vocix
