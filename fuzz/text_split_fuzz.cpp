// Text for the synthesis service, any bytes, UTF-8 or not: split_text's pieces
// join back to the text, none is empty or over the limit, and no cut falls inside
// a well-formed UTF-8 sequence.
#include "fuzz_check.h"
#include "core/synthesis.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vocix::fuzz::require;

// Where a piece may end early: after punctuation or a space, as the client promises.
bool ends_with_break(std::string_view piece) {
    std::string_view last;
    for (std::size_t at = 0; at < piece.size();) {
        const std::size_t length = std::max<std::size_t>(vocix::fuzz::well_formed_length(piece, at), 1);
        last = piece.substr(at, length);
        at += length;
    }
    return vocix::is_break(last);
}

void check_split(std::string_view text, std::size_t limit) {
    const std::vector<std::string_view> pieces = vocix::split_text(text, limit);
    const std::size_t effective_limit = std::max<std::size_t>(limit, 1);

    // Offsets where the well-formed sequences of the text start (and the end).
    std::vector<bool> starts_char(text.size() + 1, true);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::max<std::size_t>(vocix::fuzz::well_formed_length(text, at), 1);
        for (std::size_t i = 1; i < length; ++i) starts_char[at + i] = false;
        at += length;
    }

    std::string joined;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        require(!piece.empty(), "no piece is empty");
        const std::size_t piece_chars = vocix::count_chars(piece);
        require(piece_chars <= effective_limit, "no piece is over the limit");
        chars += piece_chars;
        joined += piece;
        require(starts_char[joined.size()], "no cut inside a well-formed UTF-8 sequence");
        // A piece cut short ends on a break in the second half of its window.
        if (i + 1 < pieces.size() && piece_chars < effective_limit)
            require(ends_with_break(piece) && piece_chars * 2 >= effective_limit,
                    "a short piece ends after a break in the second half");
    }
    require(joined == text, "the pieces join back to the text");
    require(chars == vocix::count_chars(text), "each piece counts as many characters as inside the text");
    require(pieces.empty() == text.empty(), "only an empty text has no pieces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_split(text, vocix::tts_chunk_chars);
    // A small limit, 0 to 15, taken from the first byte: many cuts in short inputs.
    if (size > 0) check_split(text.substr(1), data[0] % 16);
    return 0;
}
