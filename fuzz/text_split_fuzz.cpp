// Text for the synthesis service, any bytes, UTF-8 or not: split_text's pieces
// are the text in order, none is empty, blank (only spaces and punctuation) or
// over the limit but for a blank tail, and no cut falls inside a well-formed
// UTF-8 sequence. Between and around the pieces only blank text is left out.
#include "core/synthesis.h"
#include "fuzz_check.h"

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

// Nothing in `text` but breaks, read with the strict UTF-8 of the fuzz checks.
bool blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::max<std::size_t>(vocix::fuzz::well_formed_length(text, at), 1);
        if (!vocix::is_break(text.substr(at, length))) return false;
        at += length;
    }
    return true;
}

// `text` without the longest run of breaks at its end.
std::string_view without_blank_tail(std::string_view text) {
    std::size_t tail = 0;  // where the run of breaks that reaches the end starts
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::max<std::size_t>(vocix::fuzz::well_formed_length(text, at), 1);
        if (!vocix::is_break(text.substr(at, length))) tail = at + length;
        at += length;
    }
    return text.substr(0, tail);
}

// The longest run of breaks in `text`, in characters.
std::size_t longest_blank_run(std::string_view text) {
    std::size_t longest = 0;
    for (std::size_t at = 0, run = 0; at < text.size();) {
        const std::size_t length = std::max<std::size_t>(vocix::fuzz::well_formed_length(text, at), 1);
        run = vocix::is_break(text.substr(at, length)) ? run + 1 : 0;
        longest = std::max(longest, run);
        at += length;
    }
    return longest;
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

    std::size_t end_of_last = 0;  // offset in the text where the piece before ended
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        require(!piece.empty(), "no piece is empty");
        require(piece.data() >= text.data() && piece.data() + piece.size() <= text.data() + text.size(),
                "each piece lies inside the text");
        const auto start = static_cast<std::size_t>(piece.data() - text.data());
        require(start >= end_of_last, "the pieces come in the order of the text and do not overlap");
        require(blank(text.substr(end_of_last, start - end_of_last)), "only blank text is left out");
        require(!blank(piece), "no piece is blank");
        require(starts_char[start] && starts_char[start + piece.size()], "no cut inside a well-formed UTF-8 sequence");
        const std::size_t piece_chars = vocix::count_chars(piece);
        require(piece_chars <= 2 * effective_limit, "no piece is over twice the limit");
        require(vocix::count_chars(without_blank_tail(piece)) <= effective_limit,
                "without its blank tail no piece is over the limit");
        // A piece cut short ends on a break in the second half of its window.
        if (i + 1 < pieces.size() && piece_chars < effective_limit)
            require(ends_with_break(piece) && piece_chars * 2 >= effective_limit,
                    "a short piece ends after a break in the second half");
        end_of_last = start + piece.size();
    }
    require(blank(text.substr(end_of_last)), "only blank text is left out");
    require(pieces.empty() == blank(text), "only a blank text has no pieces");
    // Text is left out only from a run of breaks as long as a whole window, or from a blank text.
    std::string joined;
    for (const std::string_view piece : pieces) joined += piece;
    if (joined != text)
        require(blank(text) || longest_blank_run(text) >= effective_limit,
                "text is left out only from a window's worth of breaks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_split(text, vocix::tts_chunk_chars);
    // A small limit, 0 to 15, taken from the first byte: many cuts in short inputs.
    if (size > 0) check_split(text.substr(1), data[0] % 16);
    return 0;
}
