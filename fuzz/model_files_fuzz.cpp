// What the built-in recognizer reads from outside, any bytes: a checkpoint's
// config.json, vocab.json and safetensors header, the hub's answer headers, a
// model setting, a model run's text. Each reader gives a result that keeps its
// promises or throws ModelFormatError, and nothing else.
#include "core/ggml_model.h"
#include "core/heard_text.h"
#include "core/model_hub.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using vocix::fuzz::require;

// The caller's lambda both reads and checks the result, so its properties are tested only when the
// reader did not throw.
template <class Read>
void model_format(Read read) {
    try {
        read();
    } catch (const vocix::ModelFormatError&) {
    } catch (...) {
        require(false, "only ModelFormatError is thrown");
    }
}

// Uppercase digits are refused, and so is an empty string, which is why the caller tests for empty
// first.
bool is_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    model_format([&] {
        const vocix::WhisperShape shape = vocix::whisper_shape(input);
        require(shape.n_vocab > 0 && shape.n_mels > 0 && shape.n_mels <= 512, "a shape read is a shape");
    });
    model_format([&] {
        const std::vector<std::string> tokens = vocix::token_bytes(input);
        // Holds because each token takes at least one byte of the input.
        require(tokens.size() <= input.size(), "no more tokens than the text could hold");
    });
    // The data's size from the first byte, so that offsets both fit and miss.
    const std::size_t data_bytes = size > 0 ? std::size_t{data[0]} * 64 : 0;
    // The first byte also stays part of the header being read. A first byte of 2 gives 128 bytes
    // of data, and the largest possible size is 255 * 64 = 16320.
    model_format([&] {
        for (const vocix::SafeTensor& tensor : vocix::safetensors_index(input, data_bytes)) {
            // Must come before the subtraction below, which is unsigned and would wrap if end were
            // less than begin.
            require(tensor.begin <= tensor.end && tensor.end <= data_bytes, "a tensor lies within the data");
            // Starting at 1 makes an empty shape one element, while a dimension of 0 makes the
            // product 0.
            std::size_t elements = 1;
            for (const std::int64_t dim : tensor.shape) elements *= static_cast<std::size_t>(dim);
            // F32 takes four bytes an element and any other dtype let through takes two: shape {2,
            // 3} in F32 is 6 elements, 24 bytes.
            require(tensor.end - tensor.begin == elements * (tensor.dtype == "F32" ? 4 : 2),
                    "a tensor's bytes are its shape's");
            // The check above has tied the element count to data_bytes, so these buffers stay
            // small. Six F32 elements go in as 24 bytes and must come out as 12 for f16 or 24 for
            // f32.
            for (const vocix::TensorType type : {vocix::TensorType::f16, vocix::TensorType::f32})
                require(vocix::converted_weights(std::string(elements * (tensor.dtype == "F32" ? 4 : 2), '\0'),
                                                 tensor.dtype, type)
                                .size() == elements * (type == vocix::TensorType::f32 ? 4 : 2),
                        "converted weights keep their count");
        }
    });
    // The name itself is dropped; only the kind of exception matters here.
    model_format([&] { static_cast<void>(vocix::ggml_tensor_name(input)); });

    // Header lines "Name: value", as the hub's answers give them.
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::size_t at = 0; at < input.size();) {
        // Without a further line break find gives npos, and min turns that into the end of the
        // input, so the last line needs no break.
        const std::size_t end = std::min(input.find('\n', at), input.size());
        const std::string_view line = input.substr(at, end - at);
        const std::size_t colon = line.find(':');
        // The split is at the first colon: "a: b:c" gives "a" and " b:c", leading space kept.
        // Lines without a colon are dropped, and repeated names stay in order.
        if (colon != std::string_view::npos) headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        at = end + 1;
    }
    // This call and the ones after it stand outside model_format, so even a ModelFormatError from
    // them would end the run.
    const vocix::HubFile facts = vocix::hub_file_facts(headers);
    require(facts.sha256.empty() || is_hex_digest(facts.sha256), "an announced digest is 64 hex digits");

    if (const auto name = vocix::read_model_name(input); name && name->kind == vocix::ModelName::Kind::ggml_name)
        require(name->file.starts_with("ggml-") && name->file.ends_with(".bin"), "a ggml name names a ggml file");

    // The bound also means the fixed sentence can't leak into the result: empty input must give
    // empty text.
    const std::string heard = vocix::heard_text({{std::string(input), 0.1f, -0.2f}}, "以下是台灣的國語句子。");
    require(heard.size() <= input.size(), "what was heard is no longer than what was written");
    return 0;
}
