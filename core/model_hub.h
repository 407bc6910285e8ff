// The pure parts of getting a Whisper model from a model hub (Hugging Face's
// layout: https://HUB/REPO/resolve/main/FILE): what a setting names, the files
// to fetch for it, what the hub's answer announces of a file, and the
// progress line of a download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocix {

// What VOCIX_WHISPER_MODEL names, as the text reads (whether a path exists is
// the caller's to know): a ggml file whisper.cpp's own download script names
// ("base", "small-q5_1", "large-v3-turbo"), fetched from its repository; or
// a repository in the transformers layout ("openai/whisper-small"), converted
// once; or a path.
struct ModelName {
    enum class Kind { ggml_name, repository, path };
    Kind kind;
    std::string repository;  // ggml_name, repository
    std::string file;        // ggml_name: the file in the repository ("ggml-base.bin")
};

// The repository that whisper.cpp's download script takes its files from.
inline constexpr std::string_view ggml_repository = "ggerganov/whisper.cpp";

// The names the download script knows, in its order.
const std::vector<std::string_view>& ggml_model_names();

// Reads `value`; nothing for one that is none of the three (an unknown name).
// A value with a path separator that is not a hub repository's "owner/name",
// or one that starts with '.', '/' or '~' or ends in ".bin", is a path.
std::optional<ModelName> read_model_name(std::string_view value);

// The files a repository in the transformers layout gives for conversion.
inline constexpr std::string_view transformers_files[] = {"config.json", "vocab.json", "model.safetensors"};

// The URL of `file` in `repository` at `hub` (no slash at its end).
std::string hub_file_url(std::string_view hub, std::string_view repository, std::string_view file);

// What the hub announces of a file in the headers of its answer (those of a
// redirect included, in order): its size and, for a file kept in large-file
// storage, its sha256 (X-Linked-Etag / X-Linked-Size, or an ETag of 64 hex
// digits and Content-Length on the last answer).
struct HubFile {
    std::optional<std::uint64_t> size;
    std::string sha256;  // 64 lowercase hex digits; empty when not announced
};
HubFile hub_file_facts(const std::vector<std::pair<std::string, std::string>>& headers);

// "openai/whisper-small: model.safetensors 45% of 967 MB, 12.3 MB/s, 43 s
// left": the line a download shows and replaces (the terminal's) or prints at
// each 10 % (any other stderr). `total` 0: not known; the rate in bytes a second.
std::string progress_line(std::string_view what, std::uint64_t done, std::uint64_t total, double rate);

// The cache's file name for a repository's converted model: "openai--whisper-small.bin".
std::string converted_file_name(std::string_view repository);

}  // namespace vocix
