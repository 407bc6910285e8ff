// The recognition service's answer, any bytes: parse_recognition gives text or
// throws NotUnderstood or RecognitionFailed, and nothing else; a line that does
// not parse, added after an answer that gave a text, leaves that text as it was.
#include "core/recognition.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

using vocix::fuzz::require;

// "text:<text>", "not understood" or "failed:<reason>"; any other outcome stops the run.
std::string outcome_of(std::string_view answer) {
    try {
        const std::string text = vocix::parse_recognition(answer);
        // The text comes out of a JSON string, which the parser only takes as UTF-8.
        require(vocix::fuzz::is_well_formed_utf8(text), "the text is well-formed UTF-8");
        return "text:" + text;
    } catch (const vocix::NotUnderstood&) {
        return "not understood";
    } catch (const vocix::RecognitionFailed& failure) {
        return std::string("failed:") + failure.what();
    } catch (const std::exception& other) {
        std::fprintf(stderr, "unexpected exception: %s\n", other.what());
        require(false, "only NotUnderstood or RecognitionFailed are thrown");
    } catch (...) {
        require(false, "only NotUnderstood or RecognitionFailed are thrown");
    }
    return {};
}

// The same answer with CRLF line ends: JSON takes "\r" as white space.
std::string with_crlf(std::string_view answer) {
    std::string crlf;
    for (const char c : answer) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const std::string outcome = outcome_of(answer);
    require(outcome_of(answer) == outcome, "the same answer gives the same outcome");
    require(outcome_of(with_crlf(answer)) == outcome, "CRLF line ends give the same outcome as LF");
    if (outcome.starts_with("text:")) {
        require(outcome_of(std::string(answer) + "\n<html>\n{\"result\":[{\"alter") == outcome,
                "a later line that does not parse does not spoil a text");
    }
    return 0;
}
