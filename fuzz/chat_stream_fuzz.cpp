// A chat server's streamed answer, any bytes: the events do not depend on
// where the network cut the bytes, each event is a piece of text or a
// ChatFailed and nothing else, every sentence cut from the text is a part of
// it, and what is spoken of a sentence is well-formed UTF-8 without markup.
#include "core/chat.h"
#include "core/event_stream.h"
#include "core/sentences.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vocix::fuzz::require;

std::vector<std::string> events_of(std::string_view bytes, std::size_t piece_bytes) {
    vocix::EventStreamReader reader;
    std::vector<std::string> events;
    for (std::size_t at = 0; at < bytes.size(); at += piece_bytes)
        for (std::string& event : reader.feed(bytes.substr(at, piece_bytes))) events.push_back(std::move(event));
    return events;
}

void check_sentence(const std::string& sentence, std::string_view text) {
    require(!sentence.empty(), "a sentence is not empty");
    require(text.find(sentence) != std::string_view::npos, "a sentence is a part of the text");
    const std::string spoken = vocix::spoken_text(sentence);
    require(vocix::fuzz::is_well_formed_utf8(spoken), "the spoken text is well-formed UTF-8");
    require(spoken.find_first_of("*#`") == std::string::npos, "no markup is spoken");
    require(spoken.empty() || (spoken.front() != ' ' && spoken.back() != ' '), "the spoken text is trimmed");
}

// `text` without a reasoning model's thinking, read whole: what stands from
// <think> to </think> goes, and a </think> alone.
std::string without_thinking(std::string_view text) {
    std::string kept;
    bool thinking = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<think>")) {
            thinking = true;
            at += 7;
        } else if (rest.starts_with("</think>")) {
            thinking = false;
            at += 8;
        } else {
            if (!thinking) kept += text[at];
            ++at;
        }
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says how large the network's pieces are.
    const std::size_t piece_bytes = 1 + data[0] % 16;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> events = events_of(bytes, bytes.size() + 1);
    require(events == events_of(bytes, piece_bytes), "the events do not depend on the pieces");

    std::string text;
    for (const std::string& event : events) {
        try {
            const vocix::ChatEvent read = vocix::read_chat_event(event);
            require(!read.done || read.text.empty(), "the end carries no text");
            text += read.text;
        } catch (const vocix::ChatFailed&) {
        } catch (...) {
            require(false, "only ChatFailed is thrown");
        }
    }
    try {
        text += vocix::read_chat_answer(bytes);
    } catch (const vocix::ChatFailed&) {
    } catch (...) {
        require(false, "only ChatFailed is thrown for a whole answer");
    }
    // The text as the events gave it, and the raw bytes too, which hold far
    // more broken UTF-8 and marks than JSON strings do.
    // Sentences are parts of the text once its thinking is out.
    for (const std::string_view source : {std::string_view(text), bytes}) {
        const std::string answer = without_thinking(source);
        vocix::SentenceCutter cutter;
        for (std::size_t at = 0; at < source.size(); at += piece_bytes)
            for (const std::string& sentence : cutter.feed(source.substr(at, piece_bytes)))
                check_sentence(sentence, answer);
        if (const auto rest = cutter.finish()) check_sentence(*rest, answer);
    }
    return 0;
}
