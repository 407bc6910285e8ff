// The built-in recognizer's model: what VOCIX_WHISPER_MODEL names, where its
// ggml file is, and getting it (a download from the model hub, with a
// conversion for a checkpoint in the transformers layout).
#pragma once

#include "platform/http.h"
#include "platform/settings.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace vocix {

// The model cannot be had: the reason, and what to do.
class ModelUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WhisperModel {
    std::string setting;               // VOCIX_WHISPER_MODEL's value
    std::filesystem::path file;        // the ggml file whisper.cpp loads
    std::string repository;            // where a download gets it from; empty for a path
    std::string hub_file;              // a ggml file in `repository`; empty: a transformers checkpoint
    std::filesystem::path checkpoint;  // a transformers folder of the user's, converted into `file`

    // Whether `file` is there to load (for a folder: converted from its
    // present checkpoint).
    bool on_disk() const;
    // The command that gets it: "vocix --get-model base".
    std::string get_command() const;
};

// The model `value` names (VOCIX_WHISPER_MODEL's, by default). Throws
// ModelUnavailable for a value that names nothing Vocix can get.
WhisperModel whisper_model(const std::string& value);

// Whether VOCIX_WHISPER_MODEL's model is on disk, ready to load.
bool whisper_model_on_disk(const Settings& settings);

// $XDG_CACHE_HOME/vocix/models (~/.cache/vocix/models), %LOCALAPPDATA%\vocix\models on Windows.
std::filesystem::path models_folder();

// A progress line: its text, the tenths done (-1: not known), and whether it
// is the last of its file.
using ProgressLine = std::function<void(const std::string& line, int tenths, bool final)>;

// Makes `model.file` be there: downloads what is missing (each file
// resumable, written whole or not at all, checked against the size and
// sha256 the hub announces) and converts a checkpoint. `progress` gets the
// progress lines. Throws ModelUnavailable with the reason and what to do, or
// Stopped when the user leaves (what was fetched is kept for next time).
void get_model(const WhisperModel& model, HttpClient& http, const Settings& settings, const ProgressLine& progress);

// Writes the ggml model of the transformers checkpoint in `folder`
// (config.json, vocab.json, model.safetensors) to `file`, whole or not at
// all; `keep_going` is asked between tensors (false: given up, Stopped).
void convert_checkpoint(const std::filesystem::path& folder, const std::filesystem::path& file,
                        const std::function<bool()>& keep_going = {});

}  // namespace vocix
