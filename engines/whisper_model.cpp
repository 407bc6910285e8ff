/*
 * Resolves the Whisper model setting to a file and puts that file on disk when asked.
 * whisper_model works out the paths without fetching anything, on_disk tells whether the file is
 * ready, and get_model downloads a ggml file, converts a local checkpoint, or downloads a
 * checkpoint and then converts it. Downloads and conversions write under a ".part" name and are
 * renamed at the end, so a cut run leaves no half-written model under the final name. Failures
 * come out as ModelUnavailable with a line for the user.
 */
#include "engines/whisper_model.h"

#include "core/ggml_model.h"
#include "core/model_hub.h"
#include "core/sha256.h"
#include "platform/stop_request.h"

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vocix {
namespace fs = std::filesystem;
namespace {

std::string shown(const fs::path& path) {
    // u8string gives char8_t in C++20, which does not convert to std::string, so the UTF-8 bytes
    // are copied over one by one.
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ModelUnavailable(shown(path) + ": cannot read it");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's bytes from `at`, `count` of them.
std::string read_part(std::ifstream& in, std::uint64_t at, std::size_t count, const fs::path& path) {
    std::string bytes(count, '\0');
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(count)))
        throw ModelUnavailable(shown(path) + ": ends early; get the model again");
    return bytes;
}

// A file written under a neighbour name and renamed into place once whole.
class FileInPlace {
public:
    // The process id in the name keeps two runs converting the same model from writing into one
    // file. The neighbour lies in the target's own folder, so the rename stays within one file
    // system.
    explicit FileInPlace(fs::path target)
        : target_(std::move(target)),
          part_(target_.string() + "." + std::to_string(::getpid()) + ".part"),
          out_(part_, std::ios::binary | std::ios::trunc) {
        if (!out_) throw ModelUnavailable(shown(part_) + ": cannot write it; free space, or check the folder");
    }
    FileInPlace(const FileInPlace&) = delete;
    FileInPlace& operator=(const FileInPlace&) = delete;
    // Unless finish() got to its end, the unfinished file is removed, also when an exception such
    // as Stopped unwinds the conversion. The error_code form of remove is used because a
    // destructor must not throw.
    ~FileInPlace() {
        if (!done_) {
            out_.close();
            std::error_code ignored;
            fs::remove(part_, ignored);
        }
    }
    void write(std::string_view bytes) {
        if (!out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            throw ModelUnavailable(shown(part_) + ": cannot write it (the disk may be full); free space");
    }
    void finish() {
        // Closing flushes the stream's buffer, so a full disk may show only here; it is checked
        // before the rename, or a short file could take the target's place.
        out_.close();
        if (!out_) throw ModelUnavailable(shown(part_) + ": cannot write it (the disk may be full); free space");
        std::error_code error;
        fs::rename(part_, target_, error);
        if (error) throw ModelUnavailable(shown(target_) + ": cannot put it in place (" + error.message() + ")");
        done_ = true;
    }

private:
    // The order of declaration matters: the constructor makes part_ from target_ and opens out_ on
    // part_, and members are initialised in this order.
    fs::path target_, part_;
    std::ofstream out_;
    bool done_ = false;
};

std::string sha256_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Sha256 digest;
    std::string buffer(1 << 20, '\0');
    // The last read usually comes up short and fails, yet gcount() still holds its bytes. For 2.5
    // MiB there are two full reads, a failed one with the remaining half MiB, and then one with
    // nothing, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    return digest.hex_digest();
}

std::string hub_reason(const HttpResponse& answer, const std::string& url, const Settings& settings) {
    const std::string status = "HTTP " + std::to_string(answer.status);
    if (answer.status == 404)
        return url + ": " + status + ", no such file; check VOCIX_WHISPER_MODEL's name (vocix --settings)";
    if (answer.status == 401 || answer.status == 403)
        return url + ": " + status + ", the hub refused it (a private or gated repository, or one " +
               settings.model_hub + " does not serve); name another model, or get the file by hand and name its path";
    return url + ": " + status + "; try again later";
}

// What the hub announces of `url`'s file, from a HEAD.
HubFile announced(HttpClient& http, const Settings& settings, const std::string& url) {
    HttpResponse head;
    try {
        head = http.fetch(
            url, {}, [](long, std::string_view) {}, true);
    } catch (const HttpError& failure) {
        throw ModelUnavailable(std::string("model hub: ") + failure.what() + "; VOCIX_MODEL_HUB=" + settings.model_hub);
    }
    if (head.status != 200) throw ModelUnavailable(hub_reason(head, url, settings));
    return hub_file_facts(head.headers);
}

// Fetches `url` into `part` from its `have` bytes on (a range), or whole when
// the server ignores the range; `moved` gets the file's bytes so far and the
// bytes fetched.
void fetch_into(HttpClient& http, const Settings& settings, const std::string& url, const fs::path& part,
                std::uint64_t have, const std::function<void(std::uint64_t, std::uint64_t)>& moved) {
    // Local to this function, so that returning closes and flushes the file before check_and_place
    // measures it.
    std::ofstream out;
    // `done` counts the file's bytes, resumed ones included; `fetched` counts this run's only, so
    // that the speed shown is not inflated by an earlier download.
    std::uint64_t done = have, fetched = 0;
    std::vector<std::string> headers;
    if (have > 0) headers.push_back("Range: bytes=" + std::to_string(have) + "-");
    const auto on_piece = [&](long status, std::string_view bytes) {
        // The file is opened at the first piece because only then is the status known. With 1000
        // bytes kept, a 206 appends, and a piece of 500 makes `done` 1500; a 200 means the server
        // sends the whole file, so the old bytes are dropped and `done` becomes 500.
        if (!out.is_open()) {
            const bool resumed = status == 206 && have > 0;
            if (!resumed) done = 0;
            out.open(part, std::ios::binary | (resumed ? std::ios::app : std::ios::trunc));
            if (!out)
                throw ModelUnavailable(shown(part) + ": cannot write it; check the folder " +
                                       shown(part.parent_path()));
        }
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            throw ModelUnavailable(shown(part) + ": cannot write it (the disk may be full); free space");
        done += bytes.size(), fetched += bytes.size();
        moved(done, fetched);
    };
    HttpResponse answer;
    try {
        answer = http.fetch(url, headers, on_piece);
    } catch (const HttpError& failure) {
        // The part file stays where it is, which is what lets the next run resume.
        throw ModelUnavailable(std::string("model hub: ") + failure.what() + "; run the same command again to go on");
    }
    if (answer.status != 200 && answer.status != 206) throw ModelUnavailable(hub_reason(answer, url, settings));
}

// Puts `part` in `target`'s place once it is the file the hub announced;
// removes it otherwise.
void check_and_place(const fs::path& part, const fs::path& target, const HubFile& facts, const std::string& url) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(part, error);
    // A size or digest that the hub did not announce is not compared. After a mismatch the part is
    // removed, since resuming from wrong bytes would fail again.
    if (error || (facts.size && size != *facts.size)) {
        fs::remove(part, error);
        throw ModelUnavailable(url + ": the download ended at " + std::to_string(size) + " bytes, not the " +
                               std::to_string(facts.size.value_or(0)) + " the hub announced; run the command again");
    }
    if (!facts.sha256.empty()) {
        const std::string got = sha256_of(part);
        if (got != facts.sha256) {
            fs::remove(part, error);
            throw ModelUnavailable(url + ": the file's sha256 is " + got + ", not the " + facts.sha256 +
                                   " the hub announced; it was removed, run the command again");
        }
    }
    fs::rename(part, target, error);
    if (error) throw ModelUnavailable(shown(target) + ": cannot put it in place (" + error.message() + ")");
}

// Downloads `url` into `target`: resumed from "<target>.part" when an earlier
// download was cut, checked, then renamed into place.
void download(HttpClient& http, const Settings& settings, const std::string& url, const fs::path& target,
              const std::string& label, const ProgressLine& progress) {
    const HubFile facts = announced(http, settings, url);
    std::error_code error;
    // A target of the announced size is taken as done. This lets a repeated checkpoint download
    // skip the files that an earlier run completed.
    if (fs::is_regular_file(target, error) && facts.size && fs::file_size(target, error) == *facts.size) return;
    const fs::path part = target.string() + ".part";
    std::uint64_t have = fs::is_regular_file(part, error) ? fs::file_size(part, error) : 0;
    // A part longer than the file cannot be its beginning. With `have` at 0 no range is asked for,
    // and the first piece truncates the old part.
    if (facts.size && have > *facts.size) have = 0;

    const auto began = std::chrono::steady_clock::now();
    auto last_shown = began;
    const std::uint64_t total = facts.size.value_or(0);
    const auto show = [&](std::uint64_t done, std::uint64_t fetched, bool final) {
        const auto now = std::chrono::steady_clock::now();
        // At most one line each 250 ms; the final one is shown regardless.
        if (!final && now - last_shown < std::chrono::milliseconds(250)) return;
        last_shown = now;
        const double seconds = std::chrono::duration<double>(now - began).count();
        const double rate = seconds > 0 ? static_cast<double>(fetched) / seconds : 0;
        // The second argument is the progress in whole tenths, rounded down: 60 MB of 80 MB gives
        // 7. It is -1 when the size is unknown, which also avoids dividing by zero.
        progress(progress_line(label, done, total, rate), total > 0 ? static_cast<int>(done * 10 / total) : -1, final);
    };
    std::uint64_t done = have, fetched = 0;
    // A part that already has the full size goes straight to the check: a range starting at the
    // file's end would have nothing to fetch.
    if (!facts.size || have < *facts.size)
        fetch_into(http, settings, url, part, have, [&](std::uint64_t file_bytes, std::uint64_t new_bytes) {
            done = file_bytes, fetched = new_bytes;
            show(done, fetched, false);
        });
    check_and_place(part, target, facts, url);
    show(done, fetched, true);
}

}  // namespace

fs::path models_folder() { return cache_file_path("models"); }

// For a model converted from a local folder, a file older than the folder's weights counts as
// absent, so that changed weights are converted again. If the weights are gone, last_write_time
// gives the earliest possible time and the converted file still counts.
bool WhisperModel::on_disk() const {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return false;
    if (checkpoint.empty()) return true;
    return fs::last_write_time(file, error) >= fs::last_write_time(checkpoint / "model.safetensors", error);
}

bool whisper_model_on_disk(const Settings& settings) {
    try {
        return whisper_model(settings.whisper_model).on_disk();
    } catch (const ModelUnavailable&) {
        return false;
    }
}

std::string WhisperModel::get_command() const { return "vocix --get-model " + setting; }

WhisperModel whisper_model(const std::string& value) {
    const std::optional<ModelName> name = read_model_name(value);
    if (!name)
        throw ModelUnavailable("VOCIX_WHISPER_MODEL=" + value +
                               ": names no model (a model name such as tiny, base or small, a Hugging Face "
                               "repository such as openai/whisper-small, a ggml file or a checkpoint's folder)");
    WhisperModel model;
    model.setting = value;
    if (name->kind == ModelName::Kind::path) {
        fs::path path = fs::u8path(value);
        // substr(2) drops "~/", so "~/m/x.bin" with HOME=/home/me becomes /home/me/m/x.bin. A
        // leading slash left on the second part would make it absolute and replace the home folder
        // in the join.
        if (const char* home = std::getenv("HOME"); value.starts_with("~/") && home != nullptr)
            path = fs::path(home) / fs::u8path(value.substr(2));
        std::error_code error;
        if (fs::is_directory(path, error)) {
            model.checkpoint = path;
            // The converted file's name comes from a digest of the folder's absolute path, so
            // different folders get different files in the cache, and the same relative name used
            // from two working directories does too.
            const std::string absolute = fs::absolute(path, error).string();
            Sha256 digest;
            digest.update(absolute);
            model.file = models_folder() / ("folder-" + digest.hex_digest().substr(0, 16) + ".bin");
        } else {
            model.file = path;
        }
        return model;
    }
    model.repository = name->repository;
    // An empty hub_file is what tells get_model that the repository holds a checkpoint to convert.
    model.hub_file = name->file;
    model.file = models_folder() /
                 (name->kind == ModelName::Kind::ggml_name ? name->file : converted_file_name(name->repository));
    return model;
}

void get_model(const WhisperModel& model, HttpClient& http, const Settings& settings, const ProgressLine& progress) {
    if (model.on_disk()) return;
    std::error_code error;
    const fs::path folder = model.file.parent_path();
    if (folder.empty()) throw ModelUnavailable("models folder: neither XDG_CACHE_HOME nor HOME is set; set one");
    fs::create_directories(folder, error);
    if (error) throw ModelUnavailable(shown(folder) + ": cannot make the folder (" + error.message() + ")");
    // A conversion makes no requests, so it asks the client's own stop answer: the same signal
    // ends downloads and conversions.
    const auto keep_going = [&http] { return !http.should_stop(); };
    if (!model.checkpoint.empty()) {
        progress("converting " + shown(model.checkpoint) + " into " + shown(model.file), -1, true);
        convert_checkpoint(model.checkpoint, model.file, keep_going);
        return;
    }
    // A value that is a path sets no repository, and a folder was handled above, so what gets here
    // is a model file that does not exist.
    if (model.repository.empty())
        throw ModelUnavailable(shown(model.file) +
                               ": no such file; name a ggml model file, or a model name such as base");
    if (!model.hub_file.empty()) {
        download(http, settings, hub_file_url(settings.model_hub, model.repository, model.hub_file), model.file,
                 model.repository + ": " + model.hub_file, progress);
        return;
    }
    // A checkpoint: its files in a folder of their own, then converted; they
    // are removed once the model is made.
    const fs::path source = model.file.string() + ".checkpoint";
    fs::create_directories(source, error);
    for (const std::string_view file : transformers_files)
        download(http, settings, hub_file_url(settings.model_hub, model.repository, file), source / file,
                 model.repository + ": " + std::string(file), progress);
    progress("converting " + model.repository + " into " + shown(model.file), -1, true);
    convert_checkpoint(source, model.file, keep_going);
    // Reached only after the conversion succeeded. After a failure or a stop the downloaded files
    // stay, and the next run reuses them; a failed removal does no harm to the model.
    fs::remove_all(source, error);
}

// Reads the shape, the tokens and the weights' index before it opens the output, then writes the
// head followed by one tensor after another. A safetensors file is an 8-byte length, a JSON header
// of that length, and the tensors' data.
void convert_checkpoint(const fs::path& folder, const fs::path& file, const std::function<bool()>& keep_going) {
    try {
        const WhisperShape shape = whisper_shape(read_whole(folder / "config.json"));
        const std::vector<std::string> tokens = token_bytes(read_whole(folder / "vocab.json"));
        const fs::path weights = folder / "model.safetensors";
        std::ifstream in(weights, std::ios::binary);
        if (!in) throw ModelUnavailable(shown(weights) + ": cannot read it");
        std::error_code error;
        const std::uint64_t size = fs::file_size(weights, error);
        std::string length_bytes = read_part(in, 0, 8, weights);
        std::uint64_t header_size = 0;
        // The length is little-endian, so the loop runs from the last byte down: 10 02 00 … in hex
        // gives 2, then 2 << 8 | 0x10 = 528. Without the cast, a byte from 0x80 up could be
        // sign-extended and set all the higher bits.
        for (int i = 7; i >= 0; --i) header_size = header_size << 8 | static_cast<unsigned char>(length_bytes[i]);
        // The cap comes first, so that 8 + header_size cannot overflow and no huge buffer is
        // allocated for a damaged length. The second test also keeps size - data_at below from
        // wrapping round.
        if (header_size > 100'000'000 || 8 + header_size > size)
            throw ModelUnavailable(shown(weights) + ": not a safetensors file");
        const std::string header = read_part(in, 8, static_cast<std::size_t>(header_size), weights);
        const std::uint64_t data_at = 8 + header_size;
        const std::vector<SafeTensor> tensors = safetensors_index(header, static_cast<std::size_t>(size - data_at));

        FileInPlace out(file);
        out.write(ggml_file_head(shape, mel_filters(shape.n_mels), tokens));
        int written = 0;
        for (const SafeTensor& tensor : tensors) {
            // Asked between tensors, so a stop takes effect after the current one at the latest.
            // An empty keep_going means that nothing can stop the conversion.
            if (keep_going && !keep_going()) throw Stopped();
            const std::optional<std::string> name = ggml_tensor_name(tensor.name);
            // Tensors without a ggml name are left out and not counted.
            if (!name) continue;
            const TensorLayout layout = tensor_layout(*name, tensor.shape);
            out.write(ggml_tensor_head(*name, layout));
            // Tensor offsets count from the end of the header, hence data_at. Reading one tensor
            // at a time avoids holding the whole weights file in memory.
            out.write(converted_weights(read_part(in, data_at + tensor.begin, tensor.end - tensor.begin, weights),
                                        tensor.dtype, layout.type));
            ++written;
        }
        // Tested before finish(), so that a file with a head and no tensors is thrown away instead
        // of being put in place.
        if (written == 0) throw ModelUnavailable(shown(weights) + ": holds no Whisper tensor");
        out.finish();
    } catch (const ModelFormatError& failure) {
        throw ModelUnavailable(shown(folder) + ": " + failure.what() +
                               "; it is not a Whisper checkpoint Vocix can convert");
    }
}

}  // namespace vocix
