// What the other backends answer, and the settings file, any bytes: each
// answer gives text (or MP3 audio) or throws the failure its reader names, and
// nothing else; Base64 gives back what was encoded; the reply key is stable
// (a key's key is itself) and the settings file's lines each land once.
#include "core/backend_list.h"
#include "core/base64.h"
#include "core/cloud_speech.h"
#include "core/mp3.h"
#include "core/openai_speech.h"
#include "core/recognition.h"
#include "core/refusal.h"
#include "core/reply_text.h"
#include "core/settings_file.h"
#include "core/speakable_text.h"
#include "core/synthesis.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

using vocix::fuzz::require;

// Runs a reader of recognition answers: text, not understood, or failed.
template <class Read>
void recognition_outcome(Read read, std::string_view answer) {
    // A failed require aborts the process instead of throwing, so the catch-all below can't
    // swallow a broken property.
    try {
        const std::string text = read(answer);
        require(!text.empty(), "a text heard is not empty");
        require(vocix::fuzz::is_well_formed_utf8(text), "the text is well-formed UTF-8");
    } catch (const vocix::NotUnderstood&) {
    } catch (const vocix::RecognitionFailed&) {
    } catch (...) {
        // Reached by an exception of any other type, such as a std::bad_alloc or a parser's own
        // error that the reader let through.
        require(false, "only NotUnderstood or RecognitionFailed are thrown");
    }
}

}  // namespace

// libFuzzer calls this once per input, and the same bytes go to each reader in turn. Whatever is
// thrown outside a try block here ends the run as a crash, so those calls must not throw at all.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view of the fuzzer's buffer with no terminating zero; it may be empty, so the bounds below
    // must hold for size 0 too.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    recognition_outcome(vocix::parse_openai_transcription, input);
    recognition_outcome(vocix::parse_cloud_recognition, input);
    try {
        require(vocix::is_mp3(vocix::parse_cloud_synthesis(input)), "the audio given is MP3");
    } catch (const vocix::SynthesisFailed&) {
    } catch (...) {
        require(false, "only SynthesisFailed is thrown");
    }

    require(vocix::base64_decode(vocix::base64_encode(input)) == input, "Base64 gives back what was encoded");
    // Bytes that don't decode give an empty optional, which is an accepted outcome.
    if (const auto decoded = vocix::base64_decode(input))
        require(decoded->size() <= input.size(), "decoding never grows the text");

    const std::string key = vocix::reply_key(input);
    require(vocix::reply_key(key) == key, "a reply key is its own key");
    require(key.size() <= input.size(), "the key is no longer than the text");

    const vocix::SettingsFile file = vocix::parse_settings_file(input);
    // Text with n line breaks has n + 1 lines, hence the + 1: empty input still counts as one
    // line, and the 7 bytes "a=1\nb=2" hold two, well under the bound of 8.
    require(file.settings.size() <= input.size() + 1, "one setting at most a line");
    require(file.problems.size() <= 2 * (input.size() + 1), "two problems at most a line");
    // Equal line numbers pass, since one line may have two problems.
    for (std::size_t i = 1; i < file.problems.size(); ++i)
        require(file.problems[i - 1].line <= file.problems[i].line, "problems in line order");
    const std::string shown = vocix::escaped_controls(vocix::masked_url(input));
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; c >= 0
    // keeps UTF-8 text from failing the check.
    require(std::none_of(shown.begin(), shown.end(), [](char c) { return c >= 0 && c < 0x20; }),
            "no control byte is shown raw");
    for (const vocix::SettingsLine& line : file.settings) {
        require(!line.name.empty(), "a setting has a name");
        require(line.name.find_first_of(" \t\r\n=") == std::string::npos, "a name is one word without =");
    }
    // The predicate is arbitrary but fixed, so that both of its answers occur: true for 'b' (98),
    // false for 'a' (97).
    const std::string spoken = vocix::speakable_text(input, [](char32_t c) { return c % 2 == 0; });
    require(std::none_of(spoken.begin(), spoken.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }),
            "the voice is given no control character");
    // The second pass needs the same predicate as the first, or the two results could not be
    // compared.
    require(vocix::speakable_text(spoken, [](char32_t c) { return c % 2 == 0; }) == spoken,
            "speakable text stays as it is");
    const std::string said = vocix::server_message(input, "text/plain");
    // The limit is in bytes, 120 * 4 + 3 = 483, as a UTF-8 character takes up to four.
    require(said.find('\n') == std::string::npos && said.size() <= 120 * 4 + 3, "a server's reason is one short line");
    for (const vocix::BackendEntry& entry : vocix::split_backend_list(input))
        require(!entry.name.empty() || entry.has_url, "an entry holds something");
    return 0;
}
