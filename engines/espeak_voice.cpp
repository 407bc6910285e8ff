#include "engines/espeak_voice.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <lame/lame.h>

#include "core/speakable_text.h"
#include "core/utf8.h"
#include "platform/free_with.h"
#include "platform/shared_library.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_text.h"
#endif

namespace vocix {
namespace {

// Debian 12's espeak-ng 1.51 has two Mandarin voices. Both turn Chinese
// characters, Traditional and Simplified alike, into tone-numbered pinyin; the
// plain "cmn" then reads that pinyin's tone digits as English numbers ("ni
// three"), while "cmn-latn-pinyin" speaks it as Mandarin. In 1.52 (the Windows
// zip's) both speak Mandarin; "cmn-latn-pinyin" is the one both versions have
// right. Latin words such as "vocix" are read as English by all of them.
constexpr const char* voice_name = "cmn-latn-pinyin";

// MPEG-2 layer III at espeak-ng's own 22050 Hz, mono: plenty for a
// formant voice, and some 6 kB a second.
constexpr int mp3_bitrate_kbps = 48;

// Below this a sample is silence: espeak-ng's pauses are exact zeros, its
// speech peaks in the thousands.
constexpr int silence_level = 64;

// The functions of espeak-ng that the voice calls, from the library loaded at its first use.
struct EspeakLibrary {
    SharedLibrary library{VOCIX_ESPEAK_NG_SONAME, VOCIX_ESPEAK_NG_PACKAGE};
    decltype(espeak_ng_InitializePath)* initialize_path =
        library.function<decltype(espeak_ng_InitializePath)>("espeak_ng_InitializePath");
    decltype(espeak_ng_Initialize)* initialize =
        library.function<decltype(espeak_ng_Initialize)>("espeak_ng_Initialize");
    decltype(espeak_ng_ClearErrorContext)* clear_error_context =
        library.function<decltype(espeak_ng_ClearErrorContext)>("espeak_ng_ClearErrorContext");
    decltype(espeak_ng_InitializeOutput)* initialize_output =
        library.function<decltype(espeak_ng_InitializeOutput)>("espeak_ng_InitializeOutput");
    decltype(espeak_ng_SetVoiceByName)* set_voice_by_name =
        library.function<decltype(espeak_ng_SetVoiceByName)>("espeak_ng_SetVoiceByName");
    decltype(espeak_SetSynthCallback)* set_synth_callback =
        library.function<decltype(espeak_SetSynthCallback)>("espeak_SetSynthCallback");
    decltype(espeak_ng_GetSampleRate)* get_sample_rate =
        library.function<decltype(espeak_ng_GetSampleRate)>("espeak_ng_GetSampleRate");
    decltype(espeak_ng_Synthesize)* synthesize =
        library.function<decltype(espeak_ng_Synthesize)>("espeak_ng_Synthesize");
    decltype(espeak_ng_Terminate)* terminate = library.function<decltype(espeak_ng_Terminate)>("espeak_ng_Terminate");
    decltype(espeak_ng_GetStatusCodeMessage)* get_status_code_message =
        library.function<decltype(espeak_ng_GetStatusCodeMessage)>("espeak_ng_GetStatusCodeMessage");
    decltype(espeak_Info)* info = library.function<decltype(espeak_Info)>("espeak_Info");
    decltype(espeak_TextToPhonemes)* text_to_phonemes =
        library.function<decltype(espeak_TextToPhonemes)>("espeak_TextToPhonemes");
};

#ifdef _WIN32
// The folder vocix.exe lies in, where espeak-ng-data travels with it, in the
// form espeak-ng's narrow file functions open: the system code page, or the
// short name of a folder that code page cannot spell.
std::string data_parent_folder() {
    std::wstring path = windows::program_folder().wstring();
    if (path.empty()) return {};
    if (const DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0); n > 0) {
        std::wstring short_path(n, L'\0');
        const DWORD written = GetShortPathNameW(path.c_str(), short_path.data(), n);
        if (written > 0 && written < n) path = short_path.substr(0, written);
    }
    BOOL lossy = FALSE;
    const int size =
        WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}
#endif

// espeak-ng keeps its state in the library itself, one per process: this owner
// loads the library and starts it with the Mandarin voice on first use, and
// stops it at exit. Speech comes back in
// pieces through the callback, on this thread, before espeak_ng_Synthesize
// returns (synchronous mode).
class Espeak {
public:
    Espeak() {
#ifdef _WIN32
        const std::string folder = data_parent_folder();
        espeak_.initialize_path(folder.empty() ? nullptr : folder.c_str());
#else
        espeak_.initialize_path(nullptr);  // Debian's espeak-ng-data, or ESPEAK_DATA_PATH
#endif
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const espeak_ng_STATUS status = espeak_.initialize(&context);
        espeak_.clear_error_context(&context);
        if (status != ENS_OK)
            throw std::runtime_error("espeak-ng data in " + data_folder() + ": " + status_message(status) +
                                     " (is espeak-ng-data installed?)");
        started_ = true;
        if (const auto output = espeak_.initialize_output(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr); output != ENS_OK)
            throw std::runtime_error("espeak-ng: " + status_message(output));
        if (const auto voice = espeak_.set_voice_by_name(voice_name); voice != ENS_OK)
            throw std::runtime_error("espeak-ng voice " + std::string(voice_name) + " in " + data_folder() + ": " +
                                     status_message(voice) + " (is espeak-ng-data installed?)");
        espeak_.set_synth_callback(&collect);
        sample_rate_hz_ = espeak_.get_sample_rate();
    }
    ~Espeak() {
        if (started_) espeak_.terminate();
    }
    Espeak(const Espeak&) = delete;
    Espeak& operator=(const Espeak&) = delete;

    int sample_rate_hz() const { return sample_rate_hz_; }

    // The speech of `text` as 16-bit mono samples at sample_rate_hz().
    std::vector<short> speak(std::string_view text) {
        const std::string terminated(text);  // espeak-ng reads up to a NUL
        std::vector<short> samples;
        const espeak_ng_STATUS status = espeak_.synthesize(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER,
                                                           0, espeakCHARS_UTF8, nullptr, &samples);
        if (status != ENS_OK) throw std::runtime_error("espeak-ng: " + status_message(status));
        return samples;
    }

    // Whether the voice reads `c` as a word. A character that none of
    // espeak-ng's dictionaries knows (a rare Chinese character such as 𠮷, 々)
    // it spells out as its code point, a reading that opens with the vowel
    // "@:", which no Mandarin syllable and no other reading of a character
    // starts with. Asked once a character.
    bool can_read(char32_t c) {
        const auto known = readable_.find(c);
        if (known != readable_.end()) return known->second;
        return readable_[c] = !phonemes(utf8_bytes(c)).starts_with("@:");
    }

    // The phonemes of `text`, clause by clause, joined with spaces.
    std::string phonemes(std::string_view text) {
        const std::string terminated(text);
        std::string phonemes;
        const void* rest = terminated.c_str();
        // One clause a call; rest becomes null after the last.
        while (rest) {
            if (const char* clause = espeak_.text_to_phonemes(&rest, espeakCHARS_UTF8, 0); clause && *clause) {
                if (!phonemes.empty()) phonemes += ' ';
                phonemes += clause;
            }
        }
        return phonemes;
    }

private:
    std::string status_message(espeak_ng_STATUS status) const {
        char message[512] = "";
        espeak_.get_status_code_message(status, message, sizeof message);
        return message;
    }

    // Where espeak-ng looks for its data, for messages: the folder it settled on.
    std::string data_folder() const {
        const char* path = nullptr;
        espeak_.info(&path);
        return path && *path ? path : "espeak-ng-data";
    }

    // Appends each piece to the vector handed to espeak_ng_Synthesize; 0 = go on.
    static int collect(short* wav, int n_samples, espeak_EVENT* events) {
        if (wav && n_samples > 0 && events) {
            auto& samples = *static_cast<std::vector<short>*>(events->user_data);
            samples.insert(samples.end(), wav, wav + n_samples);
        }
        return 0;
    }

    EspeakLibrary espeak_;
    bool started_ = false;
    int sample_rate_hz_ = 0;
    std::unordered_map<char32_t, bool> readable_;
};

// The library's one state, made on first use: the library is not loaded nor
// any data read before the voice is wanted, and a failed start is tried again
// at the next use. One for the process, as espeak-ng's own state is: a second
// owner would start the library again, and stopping it then hangs
// (espeak_ng_Terminate waits for ever on a thread of the library's).
Espeak& espeak() {
    static Espeak instance;
    return instance;
}

using LamePtr = std::unique_ptr<lame_global_flags, FreeWith<lame_close>>;

std::string encode_mp3(const std::vector<short>& samples, int sample_rate_hz) {
    const LamePtr lame(lame_init());
    if (!lame) throw std::runtime_error("LAME: cannot start the MP3 encoder (out of memory)");
    bool ok = lame_set_num_channels(lame.get(), 1) == 0;
    ok = ok && lame_set_mode(lame.get(), MONO) == 0;
    ok = ok && lame_set_in_samplerate(lame.get(), sample_rate_hz) == 0;
    ok = ok && lame_set_out_samplerate(lame.get(), sample_rate_hz) == 0;
    ok = ok && lame_set_brate(lame.get(), mp3_bitrate_kbps) == 0;
    // The first frame is LAME's Info tag, filled in below: it tells decoders
    // that read it (mpg123, and so SDL_mixer on Debian) to skip the encoder's
    // delay, some 50 ms of silence before the speech.
    ok = ok && lame_set_bWriteVbrTag(lame.get(), 1) == 0;
    ok = ok && lame_init_params(lame.get()) >= 0;
    if (!ok)
        throw std::runtime_error("LAME: refuses mono " + std::to_string(sample_rate_hz) + " Hz at " +
                                 std::to_string(mp3_bitrate_kbps) + " kbit/s");

    // LAME's own bound for one call: 1.25 bytes a sample and 7200 more.
    const auto n_samples = static_cast<int>(samples.size());
    std::string mp3(samples.size() + samples.size() / 4 + 7200, '\0');
    auto* out = reinterpret_cast<unsigned char*>(mp3.data());
    // Mono: LAME reads the left channel only.
    const int encoded =
        lame_encode_buffer(lame.get(), samples.data(), samples.data(), n_samples, out, static_cast<int>(mp3.size()));
    if (encoded < 0) throw std::runtime_error("LAME: encoding failed (error " + std::to_string(encoded) + ")");
    const int flushed = lame_encode_flush(lame.get(), out + encoded, static_cast<int>(mp3.size()) - encoded);
    if (flushed < 0) throw std::runtime_error("LAME: encoding failed (error " + std::to_string(flushed) + ")");
    mp3.resize(static_cast<std::size_t>(encoded) + static_cast<std::size_t>(flushed));
    // The tag's frame was written first with blanks; it keeps its size. (LAME
    // gives the size it would need, and writes nothing, when the buffer is short.)
    unsigned char tag[2880];  // twice the largest MP3 frame
    const std::size_t tag_size = lame_get_lametag_frame(lame.get(), tag, sizeof tag);
    if (tag_size > 0 && tag_size <= sizeof tag && tag_size <= mp3.size()) std::copy(tag, tag + tag_size, out);
    return mp3;
}

}  // namespace

std::string espeak_text(std::string_view text) {
    Espeak& voice = espeak();
    return speakable_text(text, [&voice](char32_t c) { return voice.can_read(c); });
}

std::string espeak_mp3(std::string_view text) {
    Espeak& voice = espeak();
    std::vector<short> samples = voice.speak(espeak_text(text));
    // espeak-ng opens with some 40 ms of pause: cut, so the speech starts at
    // once. Spaces and punctuation alone come back as pause only: nothing worth a file.
    const auto speech =
        std::find_if(samples.begin(), samples.end(), [](short s) { return std::abs(s) > silence_level; });
    if (speech == samples.end()) throw std::runtime_error("espeak-ng: the text holds nothing to speak");
    samples.erase(samples.begin(), speech);
    return encode_mp3(samples, voice.sample_rate_hz());
}

std::string espeak_phonemes(std::string_view text) { return espeak().phonemes(espeak_text(text)); }

}  // namespace vocix
