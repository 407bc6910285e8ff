// The built-in recognizer's pure parts: the checks of a download (SHA-256,
// what the hub announces), what a model setting names, the ggml file's pieces
// made from a transformers checkpoint, and the rule for what was heard.
#include "core/ggml_model.h"
#include "core/heard_text.h"
#include "core/model_hub.h"
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace vocix;

// Each text is hashed again for several piece sizes, since the digest may depend on the bytes
// alone and not on how update() receives them. Pieces of 63 bytes straddle the 64-byte block
// boundary, 64 lands exactly on it, and 1000 brings 15 whole blocks and 40 bytes over.
TEST(sha256, digests_whatever_the_pieces) {
    const struct {
        std::string text;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the padding takes a block of its own
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
            // Single bytes would cost a million update() calls for the longest text, so that pair
            // is left out; the three larger sizes still cover it.
            if (piece == 1 && c.text.size() > 1000) continue;
            Sha256 digest;
            // substr() cuts the last piece at the end of the text, so the length need not be a
            // multiple of the piece: 56 bytes in pieces of 1000 arrive as one piece of 56.
            for (std::size_t at = 0; at < c.text.size(); at += piece)
                digest.update(std::string_view(c.text).substr(at, piece));
            EXPECT_EQ(digest.hex_digest(), c.digest) << c.text.size() << " bytes in pieces of " << piece;
        }
}

// The form of the value decides. A bare known name becomes "ggml-" + name + ".bin" in one fixed
// repository, and exactly one slash between plain names means a repository. A leading ".", "/" or
// "~", a backslash, a second slash or a .bin ending means a path. A bare word that is no known
// model yields nothing, so a typing error is not taken for a path.
TEST(model_hub, reads_what_a_model_setting_names) {
    using Kind = ModelName::Kind;
    const struct {
        std::string_view value;
        std::optional<Kind> kind;
        std::string repository, file;
    } cases[] = {
        {"base", Kind::ggml_name, "ggerganov/whisper.cpp", "ggml-base.bin"},
        {"large-v3-turbo-q5_0", Kind::ggml_name, "ggerganov/whisper.cpp", "ggml-large-v3-turbo-q5_0.bin"},
        {"openai/whisper-small", Kind::repository, "openai/whisper-small", ""},
        {"BELLE-2/Belle-whisper-large-v3-zh", Kind::repository, "BELLE-2/Belle-whisper-large-v3-zh", ""},
        {"./whisper-small", Kind::path, "", ""},
        {"/models/ggml-base.bin", Kind::path, "", ""},
        {"~/models/small", Kind::path, "", ""},
        {"models/sub/folder", Kind::path, "", ""},
        {"ggml-base.bin", Kind::path, "", ""},
        {"C:\\models\\base", Kind::path, "", ""},
        {"../x", Kind::path, "", ""},
        {"huge", std::nullopt, "", ""},  // no such model
        {"", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        const auto name = read_model_name(c.value);
        // This has to be an ASSERT: once both sides agree and name holds a value, c.kind holds one
        // too, and dereferencing it below is valid.
        ASSERT_EQ(name.has_value(), c.kind.has_value()) << c.value;
        if (!name) continue;
        EXPECT_EQ(name->kind, *c.kind) << c.value;
        EXPECT_EQ(name->repository, c.repository) << c.value;
        EXPECT_EQ(name->file, c.file) << c.value;
    }
    // The base address ends in a slash here, and the result must not double it.
    EXPECT_EQ(hub_file_url("https://hub.example/", "openai/whisper-tiny", "config.json"),
              "https://hub.example/openai/whisper-tiny/resolve/main/config.json");
    // The slash of the repository becomes two hyphens, which keeps the result a single file name
    // instead of a folder with a file in it.
    EXPECT_EQ(converted_file_name("openai/whisper-small"), "openai--whisper-small.bin");
}

// Header names match in either case. The linked size wins over Content-Length, which in the
// redirect row counts only the 1200 bytes of the redirect itself. An ETag loses its quotes and its
// W/ prefix, and its hex digits are lowered, so 64 times "A" comes back as 64 times "a". A length
// such as "12x" gives no size at all, not 12.
TEST(model_hub, takes_the_size_and_digest_the_hub_announces) {
    // 64 hex digits, the length of a SHA-256; the rows below wrap this one value in the different
    // header forms.
    const std::string sha = "7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395";
    const struct {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::uint64_t> size;
        std::string sha256;
    } cases[] = {
        // The hub's redirect to its storage: the linked file's facts come first.
        {{{"X-Linked-Etag", "\"" + sha + "\""},
          {"X-Linked-Size", "151061672"},
          {"Content-Length", "1200"},
          {"ETag", "\"abc\""}},
         151061672,
         sha},
        // A mirror's answer: the ETag is the digest, the length the size.
        {{{"content-length", "151061672"}, {"etag", "\"" + sha + "\""}}, 151061672, sha},
        {{{"ETag", "W/\"" + std::string(sha.size(), 'A') + "\""}}, std::nullopt, std::string(sha.size(), 'a')},
        // A small file's ETag is git's digest of it, no SHA-256.
        {{{"Content-Length", "1983"}, {"ETag", "\"417aa9de49a132dd3eb6a56d3be2718b15f08917\""}}, 1983, ""},
        {{{"Content-Length", "12x"}, {"ETag", "\"" + sha + "0\""}}, std::nullopt, ""},
        {{}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const HubFile facts = hub_file_facts(c.headers);
        EXPECT_EQ(facts.size, c.size);
        EXPECT_EQ(facts.sha256, c.sha256);
    }
}

TEST(model_hub, progress_line_gives_the_share_the_rate_and_the_time_left) {
    // The share is cut, not rounded: 435 of 967 is 44.98% and shows as 44%. The time is rounded
    // up: 532 MB left at 12.3 MB/s is 43.3 s and shows as 44 s. MB means a million bytes.
    EXPECT_EQ(progress_line("openai/whisper-small: model.safetensors", 435'000'000, 967'000'000, 12.3e6),
              "openai/whisper-small: model.safetensors 44% of 967 MB, 12.3 MB/s, 44 s left");
    // 900 MB left at 1 MB/s is 900 s, which is given in minutes.
    EXPECT_EQ(progress_line("x", 100'000'000, 1'000'000'000, 1e6), "x 10% of 1000 MB, 1.0 MB/s, 15 min left");
    EXPECT_EQ(progress_line("x", 5'000'000, 0, 2e6), "x 5.0 MB, 2.0 MB/s");  // no size announced
    // A rate of zero must not be divided by, and with nothing left to fetch no time is shown.
    EXPECT_EQ(progress_line("x", 1983, 1983, 0), "x 100% of 0.0 MB, 0.0 MB/s");
}

TEST(ggml_model, half_precision_rounds_to_nearest_even_and_saturates) {
    // The rows sit on the edges of the format. 65504 is the largest finite half; 65520 lies
    // halfway to 65536 and already becomes infinity. 6.0e-8 is about 2^-24, the smallest half
    // above zero, while 2.0e-8 is less than half of that and becomes zero. 6.1035156e-5 is 2^-14,
    // the smallest normal half.
    const struct {
        float value;
        std::uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},           {-0.0f, 0x8000},         {1.0f, 0x3c00},           {-2.0f, 0xc000},
        {65504.0f, 0x7bff},       {65520.0f, 0x7c00},      {1e9f, 0x7c00},           {6.0e-8f, 0x0001},
        {2.0e-8f, 0x0000},        {6.1035156e-5f, 0x0400}, {1.00048828125f, 0x3c00},  // halfway between 1 and the next half: to the even one
        {1.00146484375f, 0x3c02},                                                     // halfway above an odd one: up
    };
    for (const auto& c : cases) {
        EXPECT_EQ(half_from_float(c.value), c.half) << c.value;
        // A finite half has an exact float, so widening it and narrowing it again must return the
        // same bits. Rows with all exponent bits set are infinities and are left to the check
        // below.
        if ((c.half & 0x7c00) != 0x7c00) {
            EXPECT_EQ(half_from_float(float_from_half(c.half)), c.half);
        }
    }
    // The mask holds the five exponent bits and the top fraction bit, which together mark a quiet
    // NaN; the sign and the other fraction bits are left open.
    EXPECT_EQ(half_from_float(std::numeric_limits<float>::quiet_NaN()) & 0x7e00, 0x7e00);
    EXPECT_TRUE(std::isinf(float_from_half(0x7c00)));
    // The smallest subnormal: a fraction of 1/1024 scaled by 2^-14. As a float it is a normal
    // number, so the conversion has to shift the fraction and adjust the exponent.
    EXPECT_EQ(float_from_half(0x0001), std::ldexp(1.0f, -24));
}

TEST(ggml_model, mel_filters_are_slaney_triangles_of_unit_area) {
    for (const int n_mels : {80, 128}) {
        const std::vector<float> filters = mel_filters(n_mels);
        // The filters lie row after row in one vector, one row of whisper_n_fft_bins weights for
        // each mel band; the pointer arithmetic below relies on this size.
        ASSERT_EQ(filters.size(), static_cast<std::size_t>(n_mels) * whisper_n_fft_bins);
        int last_peak = -1;
        for (int m = 0; m < n_mels; ++m) {
            const float* row = filters.data() + static_cast<std::ptrdiff_t>(m) * whisper_n_fft_bins;
            // first and last stay -1 until a weight above zero is met. A row of zeros would leave
            // peak at 0 and fail the order check below once an earlier filter has peaked higher.
            int peak = 0, first = -1, last = -1;
            double sum = 0;
            for (int bin = 0; bin < whisper_n_fft_bins; ++bin) {
                ASSERT_GE(row[bin], 0.0f);
                if (row[bin] > row[peak]) peak = bin;
                if (row[bin] > 0) {
                    if (first < 0) first = bin;
                    EXPECT_EQ(last < 0 || last == bin - 1, true) << "a gap in filter " << m;
                    last = bin;
                }
                sum += row[bin];
            }
            // Equal peaks are allowed: the lowest filters are spaced closer than the 40 Hz bins,
            // so neighbours can share a peak bin.
            EXPECT_GE(peak, last_peak) << m;
            last_peak = peak;
            // Wide filters (over 1 kHz) hold about one unit of area over 40 Hz bins.
            if (last - first > 8) {
                // The sum times the bin width approximates the area under the triangle. A narrow
                // filter is sampled at too few bins for that to come near 1, so only filters
                // spanning ten bins or more are held to it.
                EXPECT_NEAR(sum * 40.0, 1.0, 0.05) << "filter " << m;
            }
        }
    }
    // librosa.filters.mel(sr=16000, n_fft=400, n_mels=80)[0][1], as Whisper ships it.
    EXPECT_NEAR(mel_filters(80)[1], 0.02486259, 1e-6);
}

TEST(ggml_model, vocabulary_comes_as_bytes_in_id_order) {
    // In the vocabulary's JSON each character of a token stands for one byte: "Ġ" is the space,
    // and "ä¸Ń" is E4 B8 AD, the UTF-8 of "中". The result is ordered by id, not by place in the
    // JSON.
    EXPECT_EQ(token_bytes(R"({"Ġb": 1, "a": 0, "ä¸Ń": 2, "<|endoftext|>": 3})"),
              (std::vector<std::string>{"a", " b", "中", "<|endoftext|>"}));
    // A token's place in the vector is its id, so ids must run from 0 without gap, repeat or
    // negative number. A raw "中" is refused because it is not in the byte alphabet.
    for (const char* bad : {R"({"a": 0, "b": 2})", R"({"a": 0, "b": 0})", R"({"a": -1})", R"({"中": 0})",
                            R"({"a": "0"})", "[]", "not json"})
        EXPECT_THROW(token_bytes(bad), ModelFormatError) << bad;
}

TEST(ggml_model, names_and_lays_out_each_tensor_as_whisper_cpp_reads_it) {
    const struct {
        std::string_view from, to;
    } names[] = {
        {"model.encoder.conv1.weight", "encoder.conv1.weight"},
        {"model.encoder.embed_positions.weight", "encoder.positional_embedding"},
        {"model.encoder.layer_norm.bias", "encoder.ln_post.bias"},
        {"model.encoder.layers.3.self_attn.k_proj.weight", "encoder.blocks.3.attn.key.weight"},
        {"model.encoder.layers.11.fc2.bias", "encoder.blocks.11.mlp.2.bias"},
        {"model.decoder.layers.0.encoder_attn.k_proj.weight", "decoder.blocks.0.cross_attn.key.weight"},
        {"model.decoder.layers.0.encoder_attn_layer_norm.weight", "decoder.blocks.0.cross_attn_ln.weight"},
        {"model.decoder.layers.1.final_layer_norm.bias", "decoder.blocks.1.mlp_ln.bias"},
        {"model.decoder.embed_tokens.weight", "decoder.token_embedding.weight"},
        {"model.decoder.layer_norm.weight", "decoder.ln.weight"},
    };
    for (const auto& n : names) EXPECT_EQ(ggml_tensor_name(n.from), std::string(n.to));
    // Whisper shares its output projection with the token embedding, so this tensor is knowingly
    // left out: no name, but no error either.
    EXPECT_EQ(ggml_tensor_name("proj_out.weight"), std::nullopt);
    // An unknown layer number, part, suffix or prefix throws, so that a tensor is not dropped in
    // silence and the model written without it.
    for (const char* unknown : {"model.encoder.layers.x.fc1.weight", "model.decoder.layers.0.fc3.weight",
                                "model.encoder.layers.0.fc1.scale", "lm_head.weight"})
        EXPECT_THROW(ggml_tensor_name(unknown), ModelFormatError) << unknown;

    // Matrices and convolution kernels go to f16, vectors stay f32. The exceptions go by name: the
    // positional embedding stays f32 despite its two dims, and a convolution bias gains a trailing
    // dim of 1. A dim of 1 in the middle is dropped, so {51865, 1, 384} is stored as {51865, 384}.
    const struct {
        std::string_view name;
        std::vector<std::int64_t> shape, stored;
        TensorType type;
    } layouts[] = {
        {"encoder.conv1.weight", {384, 80, 3}, {384, 80, 3}, TensorType::f16},
        {"encoder.conv1.bias", {384}, {384, 1}, TensorType::f32},
        {"encoder.positional_embedding", {1500, 384}, {1500, 384}, TensorType::f32},
        {"encoder.blocks.0.attn.query.weight", {384, 384}, {384, 384}, TensorType::f16},
        {"encoder.blocks.0.attn_ln.weight", {384}, {384}, TensorType::f32},
        {"decoder.token_embedding.weight", {51865, 1, 384}, {51865, 384}, TensorType::f16},
    };
    for (const auto& l : layouts) {
        const TensorLayout layout = tensor_layout(l.name, l.shape);
        EXPECT_EQ(layout.shape, l.stored) << l.name;
        EXPECT_EQ(layout.type, l.type) << l.name;
    }
    // n_dims, name length, type, then the dims innermost first, then the name.
    const std::string head = ggml_tensor_head("encoder.conv1.bias", {{384, 1}, TensorType::f32});
    // Little-endian words: 2 dims, a name of 0x12 = 18 bytes, type 0 for f32, then 1 and 0x180 =
    // 384. The explicit length of 20 is needed because the literal contains zero bytes and would
    // otherwise end at the first one.
    const std::string expected =
        std::string("\x02\0\0\0\x12\0\0\0\0\0\0\0\x01\0\0\0\x80\x01\0\0", 20) + "encoder.conv1.bias";
    EXPECT_EQ(head, expected);
}

TEST(ggml_model, the_file_head_carries_the_shape_filters_and_vocabulary) {
    WhisperShape shape = whisper_shape(R"({"vocab_size": 51865, "max_source_positions": 1500, "d_model": 384,
        "encoder_attention_heads": 6, "encoder_layers": 4, "max_target_positions": 448,
        "decoder_attention_heads": 6, "decoder_layers": 4, "num_mel_bins": 80})");
    const std::vector<float> filters(80 * whisper_n_fft_bins, 0.5f);
    const std::string head = ggml_file_head(shape, filters, {"a", "bc"});
    // Reads the head as consecutive 4-byte words. memcpy avoids an unaligned or wrongly typed read
    // from the character buffer.
    const auto field = [&](std::size_t index) {
        std::int32_t value = 0;
        std::memcpy(&value, head.data() + index * 4, 4);
        return value;
    };
    EXPECT_EQ(field(0), 0x67676d6c);
    // The order is that of the file. 384 appears twice because the single d_model fills both the
    // encoder's and the decoder's width; the last two numbers are the rows and columns of the
    // filter matrix that follows.
    const std::int32_t fields[] = {51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1, 80, whisper_n_fft_bins};
    for (std::size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(field(i + 1), fields[i]) << i;
    // The vocabulary starts after 14 words, the first one and the 13 fields, and after the filters
    // at 4 bytes each.
    const std::size_t vocabulary = (14 + filters.size()) * 4;
    // A token count, then a length and the bytes for each token: 4 + (4 + 1) + (4 + 2) = 15 bytes,
    // the same 15 that the next check spells out.
    EXPECT_EQ(head.size(), vocabulary + 4 + 4 + 1 + 4 + 2);
    EXPECT_EQ(head.substr(vocabulary), std::string("\x02\0\0\0\x01\0\0\0a\x02\0\0\0bc", 15));
    for (const char* bad : {R"({"vocab_size": 51865})", R"({"vocab_size": 0, "max_source_positions": 1500})", "[1]"})
        EXPECT_THROW(whisper_shape(bad), ModelFormatError) << bad;
}

TEST(ggml_model, safetensors_index_refuses_entries_outside_the_data) {
    // "a" needs 2 × 3 × 4 = 24 bytes and "b" 4 × 2 = 8, so "b" ends exactly at the 32 bytes of
    // data, which is still allowed. The __metadata__ entry is no tensor and is not counted.
    const auto index = safetensors_index(
        R"({"__metadata__": {"format": "pt"}, "a": {"dtype": "F32", "shape": [2, 3], "data_offsets": [0, 24]},
            "b": {"dtype": "BF16", "shape": [4], "data_offsets": [24, 32]}})",
        32);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[1].name, "b");
    EXPECT_EQ(index[1].begin, 24u);
    // These are read against 24 bytes of data, so the [2, 4] tensor agrees with its own 32 bytes
    // and fails only on the limit. The shape of 2^40 by 2^40 has 2^80 elements, which wraps to 0
    // in 64 bits and would then match its empty range, so the product needs an overflow check.
    for (const char* bad : {
             R"({"a": {"dtype": "F32", "shape": [2, 3], "data_offsets": [0, 20]}})",  // too few bytes for its shape
             R"({"a": {"dtype": "F32", "shape": [2, 4], "data_offsets": [0, 32]}})",  // past the data
             R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [8, 4]}})",      // backwards
             R"({"a": {"dtype": "I64", "shape": [1], "data_offsets": [0, 8]}})",      // not a weight type
             R"({"a": {"dtype": "F16", "shape": [1099511627776, 1099511627776], "data_offsets": [0, 0]}})",
             R"({"a": {"dtype": "F16", "shape": [-1], "data_offsets": [0, 2]}})",
             R"({"a": {"dtype": "F16", "shape": [1]}})",
             R"({"a": 1})",
         })
        EXPECT_THROW(safetensors_index(bad, 24), ModelFormatError) << bad;
    // Weights of each type, as f16 and f32.
    const std::string one_f32("\x00\x00\x80\x3f", 4), one_bf16("\x80\x3f", 2), one_f16("\x00\x3c", 2);
    // One is 0x3f800000 as f32, 0x3f80 as BF16 and 0x3c00 as f16, low byte first. BF16 is the
    // upper half of an f32, so widening it only puts two zero bytes in front.
    EXPECT_EQ(converted_weights(one_f32, "F32", TensorType::f16), one_f16);
    EXPECT_EQ(converted_weights(one_bf16, "BF16", TensorType::f32), one_f32);
    EXPECT_EQ(converted_weights(one_f16, "F16", TensorType::f32), one_f32);
    // Three bytes are no whole number of 2-byte weights.
    EXPECT_THROW(converted_weights("abc", "F16", TensorType::f32), ModelFormatError);
}

TEST(heard_text, keeps_speech_and_drops_what_the_model_invents) {
    const std::string prompt = "以下是台灣的國語句子，用繁體中文和標點符號寫成。";
    // The two numbers are weighed together: 0.9 drops a segment at -1.2 but not at -0.5, while
    // -1.8 drops it even at 0.1. Closing punctuation goes and inner punctuation stays. Four times
    // "哈" is kept, a clause repeated five times is not. Segments are judged one by one, so a stock
    // phrase does not take the real words after it along.
    const struct {
        std::vector<HeardSegment> segments;
        std::string text;
    } cases[] = {
        {{{"生日快樂。", 0.01f, -0.2f}}, "生日快樂"},
        {{{" 打開音樂！ ", 0.01f, -0.3f}}, "打開音樂"},
        {{{"Happy Birthday to you，", 0.01f, -0.3f}}, "Happy Birthday to you"},
        {{{"Hello there﹑", 0.01f, -0.3f}}, "Hello there"},
        {{{"今天好嗎？我很好。", 0.01f, -0.3f}}, "今天好嗎？我很好"},
        {{{"123", 0.2f, -0.4f}}, "123"},
        {{{"哈哈哈哈", 0.1f, -0.3f}}, "哈哈哈哈"},  // said, not a loop
        {{{"生日快樂", 0.9f, -1.2f}}, ""},          // the model doubts both ways
        {{{"生日快樂", 0.9f, -0.5f}}, "生日快樂"},  // sure of its words
        {{{"生日快樂", 0.1f, -1.8f}}, ""},          // words it is not sure of
        {{{"請不吝點贊 訂閱 轉發 打賞支持明鏡與點點欄目", 0.1f, -0.2f}}, ""},
        {{{"字幕由Amara.org社區提供", 0.1f, -0.2f}}, ""},
        {{{"謝謝觀看！", 0.1f, -0.2f}}, ""},
        {{{"(音樂)", 0.1f, -0.2f}}, ""},
        {{{"《寧語》", 0.1f, -0.2f}}, ""},
        {{{"♪ ♪", 0.1f, -0.2f}}, ""},
        {{{"詢問, 為何要求, 為何要求, 為何要求, 為何要求, 為何要求", 0.1f, -0.3f}}, ""},
        {{{"以下是臺灣的國語句", 0.1f, -0.3f}}, ""},  // the prompt read back, in other characters too
        {{{"以下是台灣的國語句子", 0.1f, -0.3f}}, ""},
        {{{"謝謝觀看", 0.1f, -0.2f}, {"明天見", 0.1f, -0.2f}}, "明天見"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // Only a label for failures, showing the first segment; front() on an empty vector is
        // undefined, hence the test for the row without segments.
        const std::string text = c.segments.empty() ? "" : c.segments.front().text;
        EXPECT_EQ(heard_text(c.segments, prompt), c.text) << text;
    }
}
