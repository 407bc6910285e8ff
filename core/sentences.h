// An answer written in pieces, cut into sentences as soon as each is complete,
// and what of a sentence is speech.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// A run past this many characters is cut at its next comma.
inline constexpr std::size_t long_clause_chars = 60;
// ... and past this many anywhere (at a space, when it has one), for a run
// that has no comma either.
inline constexpr std::size_t longest_sentence_chars = 150;

// Text in, sentences out, in the pieces the text arrives in. A sentence ends
// at 。！？；!?; or a line end, and at a full stop followed by a space or a
// Chinese character ("Fine. Thanks", "很好.明天": not 3.14 or file.txt, nor
// an abbreviation's: Dr. Mr. Mrs. Ms. Prof. St. Jr. Sr. vs. e.g. i.e. U.S.), with
// the closing quotes and brackets right after the mark (「好。」); a run that has grown past long_clause_chars
// ends at its next comma (，、,), so that the voice is never held back by one
// long clause. A link's address (http://, https:// or www. up to a space) is never
// cut, whatever marks it holds. Sentences come trimmed of white space; a
// blank one is none. A UTF-8 sequence split between pieces is joined first.
// A reasoning model's thinking is no part of the answer: what stands between
// <think> and </think> is left out, tags included, and so is a lone
// </think> (a template that opened the tag itself), wherever the pieces cut them.
class SentenceCutter {
public:
    // The sentences that `piece` completes, in order.
    std::vector<std::string> feed(std::string_view piece);
    // The rest, when the answer has ended: a last sentence without its mark.
    std::optional<std::string> finish();

private:
    void cut(std::size_t end, std::vector<std::string>& sentences);
    // `piece` without the thinking, as far as it can be told yet.
    std::string answer_of(std::string_view piece);

    std::string held_;  // the start of a tag, or thinking not yet closed
    bool thinking_ = false;
    std::string text_;            // what no sentence has taken yet
    std::size_t scanned_ = 0;     // bytes of text_ looked at
    std::size_t run_chars_ = 0;   // characters in text_[0, scanned_)
    std::size_t last_space_ = 0;  // just past the run's last space; 0 for none
};

// What of `sentence` is read aloud: markup, emoji and other symbols are not.
// Goes away: * # ` _ ~ | and the > of a quote; a list mark at the start ("- ",
// "+ ", "1. ", "2) "); a link's address, while the words of [words](address)
// stay, and a bare http://, https:// or www. address; emoji (with their joiners,
// variation selectors, skin tones, flags and keycaps), dingbats, arrows,
// box drawing, geometric shapes and the other pictographs. Letters, digits
// and punctuation stay; runs of white space become one space, and the ends
// are trimmed. Bytes that are not UTF-8 are dropped. A rule (a table's
// |---|:--:| row, --- or ===) says nothing.
std::string spoken_text(std::string_view sentence);

}  // namespace vocix
