#include "core/sentences.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>

namespace vocix {
namespace {

constexpr char32_t incomplete = 0xFFFFFFFF;
constexpr char32_t invalid = 0xFFFFFFFE;

struct CodePoint {
    char32_t value;
    std::size_t bytes;
};

// The character at `at`: `incomplete` when the text ends inside its sequence,
// `invalid` (one byte long) when it is not UTF-8.
CodePoint decode(std::string_view text, std::size_t at) {
    const Utf8Char c = utf8_char_at(text, at);
    if (c.cut_short) return {incomplete, 0};
    return {c.is_character ? c.code_point : invalid, c.length};
}

bool is_sentence_end(char32_t c) {
    return c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == '!' || c == '?' || c == ';' || c == '\n' ||
           c == '\r';
}

bool is_comma(char32_t c) { return c == U'，' || c == U'、' || c == ','; }

// What may close a sentence after its mark: quotes and brackets.
bool is_closer(char32_t c) {
    return c == U'」' || c == U'』' || c == U'”' || c == U'’' || c == U'）' || c == U'】' || c == U'》' || c == U'〉' ||
           c == ')' || c == ']' || c == '"' || c == '\'';
}

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == U'\u3000'; }

constexpr std::string_view www = "www.";

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the address starting at `at`, if one does; nothing when the
// text ends before it can be told (the caller waits for more).
enum class Address { none, wait, found };
Address address_at(std::string_view text, std::size_t at, std::size_t& length) {
    // A bare www. address only where a word starts ("awww." is none).
    const bool word_start = at == 0 || !is_ascii_alnum(text[at - 1]);
    for (const std::string_view scheme : {std::string_view("https://"), std::string_view("http://"), www}) {
        if (scheme == www && !word_start) continue;
        const std::string_view rest = text.substr(at);
        if (rest.size() < scheme.size()) {
            if (scheme.starts_with(rest)) return Address::wait;
            continue;
        }
        if (!rest.starts_with(scheme)) continue;
        const auto end =
            std::find_if(rest.begin() + static_cast<std::ptrdiff_t>(scheme.size()), rest.end(), [](char c) {
                const auto b = static_cast<unsigned char>(c);
                return b <= ' ' || b >= 0x80 || c == ')' || c == ']' || c == '>' || c == '<' || c == '"';
            });
        if (end == rest.end()) return Address::wait;
        length = static_cast<std::size_t>(end - rest.begin());
        return Address::found;
    }
    return Address::none;
}

// A bracket or quote that only closes: one at a sentence's start was left by a
// piece that ended right after the mark before.
bool is_closing_bracket(char32_t c) {
    return c == U'」' || c == U'』' || c == U'”' || c == U'’' || c == U'）' || c == U'】' || c == U'》' || c == U'〉' ||
           c == ')' || c == ']';
}

// `text` without white space at its ends and without the closing brackets that
// a split piece left at its start.
std::string trimmed_sentence(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    for (;;) {
        if (begin >= end) return {};
        const CodePoint c = decode(text, begin);
        if (c.value == incomplete || !(is_space(c.value) || is_closing_bracket(c.value))) break;
        begin += c.bytes;
    }
    while (end > begin) {
        std::size_t at = end - 1;
        while (at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        const CodePoint c = decode(text, at);
        if (c.value == incomplete || !is_space(c.value)) break;
        end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

// Past the marks and closers right after a sentence's mark, which belong to
// it, as far as they have come.
std::size_t past_closers(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const CodePoint next = decode(text, at);
        if (next.value == incomplete || !(is_sentence_end(next.value) || is_closer(next.value))) break;
        at += next.bytes;
    }
    return at;
}

// Whether the full stop at `dot` is an abbreviation's own: a title (Dr. Mr.
// Mrs. Ms. Prof. St. Jr. Sr. vs.), or single letters with their full stops
// (e.g. i.e. U.S. a.m. U.S.A.).
bool ends_abbreviation(std::string_view text, std::size_t dot) {
    std::size_t start = dot;
    while (start > 0 && (is_ascii_letter(text[start - 1]) || text[start - 1] == '.')) --start;
    if (start > 0 && is_ascii_alnum(text[start - 1])) return false;
    std::string word(text.substr(start, dot - start));
    std::transform(word.begin(), word.end(), word.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    static constexpr std::array<std::string_view, 9> titles{"dr", "mr", "mrs", "ms", "prof", "st", "jr", "sr", "vs"};
    if (std::find(titles.begin(), titles.end(), word) != titles.end()) return true;
    // Letter, dot, letter (, dot, letter ...): "e.g", "u.s.a".
    if (word.size() < 3 || word.size() % 2 == 0) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((i % 2 == 0) != is_ascii_letter(word[i])) return false;
    return true;
}

// Whether the full stop at `at` ends a sentence: before a space, a Chinese
// character or a closer; `wait` when what follows has not come yet.
enum class FullStop { no, ends, wait };
FullStop full_stop_at(std::string_view text, std::size_t at) {
    if (text[at] != '.' || ends_abbreviation(text, at)) return FullStop::no;
    if (at + 1 >= text.size()) return FullStop::wait;
    const CodePoint next = decode(text, at + 1);
    if (next.value == incomplete) return FullStop::wait;
    return is_space(next.value) || next.value >= 0x2E80 || is_closer(next.value) ? FullStop::ends : FullStop::no;
}

constexpr std::string_view think_open = "<think>", think_close = "</think>";

// How many bytes at the end of `text` may begin `tag`.
std::size_t tag_start_at_end(std::string_view text, std::string_view tag) {
    for (std::size_t length = std::min(text.size(), tag.size() - 1); length > 0; --length)
        if (tag.starts_with(text.substr(text.size() - length))) return length;
    return 0;
}

}  // namespace

std::string SentenceCutter::answer_of(std::string_view piece) {
    held_ += piece;
    std::string answer;
    for (;;) {
        if (thinking_) {
            const std::size_t close = held_.find(think_close);
            if (close == std::string::npos) {
                held_.erase(0, held_.size() - tag_start_at_end(held_, think_close));
                return answer;
            }
            held_.erase(0, close + think_close.size());
            thinking_ = false;
            continue;
        }
        const std::size_t open = held_.find(think_open), close = held_.find(think_close);
        const std::size_t tag = std::min(open, close);
        if (tag == std::string::npos) {
            const std::size_t keep =
                std::max(tag_start_at_end(held_, think_open), tag_start_at_end(held_, think_close));
            answer += held_.substr(0, held_.size() - keep);
            held_.erase(0, held_.size() - keep);
            return answer;
        }
        answer += held_.substr(0, tag);
        thinking_ = tag == open;
        held_.erase(0, tag + (tag == open ? think_open : think_close).size());
    }
}

std::vector<std::string> SentenceCutter::feed(std::string_view piece) {
    std::vector<std::string> sentences;
    text_ += answer_of(piece);
    while (scanned_ < text_.size()) {
        std::size_t address = 0;
        const Address found = address_at(text_, scanned_, address);
        if (found == Address::wait) break;
        if (found == Address::found) {
            scanned_ += address;
            run_chars_ += address;
            continue;
        }
        const CodePoint c = decode(text_, scanned_);
        if (c.value == incomplete) break;
        const FullStop stop = full_stop_at(text_, scanned_);
        if (stop == FullStop::wait) break;  // told by what follows
        if (stop == FullStop::ends) {
            scanned_ = past_closers(text_, scanned_ + 1);
            cut(scanned_, sentences);
            continue;
        }
        scanned_ += c.bytes;
        ++run_chars_;
        if (is_sentence_end(c.value)) {
            scanned_ = past_closers(text_, scanned_);
            cut(scanned_, sentences);
        } else if (is_comma(c.value) && run_chars_ > long_clause_chars) {
            cut(scanned_, sentences);
        } else if (is_space(c.value)) {
            last_space_ = scanned_;
        } else if (run_chars_ >= longest_sentence_chars) {
            cut(last_space_ > 0 ? last_space_ : scanned_, sentences);
        }
    }
    return sentences;
}

std::optional<std::string> SentenceCutter::finish() {
    // What was held for a tag that never came is answer; unclosed thinking is not.
    if (!thinking_) text_ += held_;
    held_.clear();
    thinking_ = false;
    std::string rest = trimmed_sentence(text_);
    text_.clear();
    scanned_ = run_chars_ = last_space_ = 0;
    if (rest.empty()) return std::nullopt;
    return rest;
}

void SentenceCutter::cut(std::size_t end, std::vector<std::string>& sentences) {
    if (std::string sentence = trimmed_sentence(std::string_view(text_).substr(0, end)); !sentence.empty())
        sentences.push_back(std::move(sentence));
    text_.erase(0, end);
    scanned_ = run_chars_ = last_space_ = 0;
}

namespace {

bool is_markup(char32_t c) {
    return c == '*' || c == '#' || c == '`' || c == '_' || c == '~' || c == '|' || c == '>' || c == '<';
}

// Emoji and the other pictographs and symbols: not speech.
bool is_symbol(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr std::array<Range, 17> ranges{{
        {0x00A9, 0x00A9},    // ©
        {0x00AE, 0x00AE},    // ®
        {0x200D, 0x200D},    // zero-width joiner, inside emoji sequences
        {0x2022, 0x2022},    // bullet
        {0x20E3, 0x20E3},    // keycap
        {0x2122, 0x2122},    // ™
        {0x2190, 0x21FF},    // arrows
        {0x2300, 0x23FF},    // technical symbols (⌚ ⏰)
        {0x2500, 0x27BF},    // box drawing, blocks, shapes, symbols, dingbats
        {0x2900, 0x297F},    // supplemental arrows
        {0x2B00, 0x2BFF},    // symbols and arrows (⭐)
        {0x3030, 0x3030},    // 〰
        {0x303D, 0x303D},    // 〽
        {0xFE00, 0xFE0F},    // variation selectors
        {0x1F000, 0x1FAFF},  // cards, flags, pictographs, emoticons, transport, ...
        {0xE0000, 0xE007F},  // tags (subdivision flags)
        {0xFFFC, 0xFFFD},    // replacement characters
    }};
    return std::any_of(ranges.begin(), ranges.end(), [c](const Range& r) { return c >= r.first && c <= r.last; });
}

bool is_fullwidth_mark(char32_t c) {
    return c == U'。' || c == U'，' || c == U'、' || c == U'！' || c == U'？' || c == U'；' || c == U'：' ||
           c == U'」' || c == U'』' || c == U'）';
}

// The length of a list mark at the start of `text`: "- ", "+ ", "* ", "1. ", "12) ".
std::size_t list_mark(std::string_view text) {
    if (text.size() >= 2 && (text[0] == '-' || text[0] == '+' || text[0] == '*') && text[1] == ' ') return 2;
    std::size_t digits = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits > 0 && digits + 1 < text.size() && (text[digits] == '.' || text[digits] == ')') &&
        text[digits + 1] == ' ')
        return digits + 2;
    return 0;
}

// Where what is not said ends, when something at `at` is not: an address,
// or the address part of a link, "](address)", whose words came before.
std::size_t past_unsaid(std::string_view sentence, std::size_t at) {
    std::size_t address = 0;
    const Address found = address_at(sentence, at, address);
    if (found == Address::found) return at + address;
    const std::string_view rest = sentence.substr(at);
    if (found == Address::wait && (rest.starts_with("http") || rest.starts_with(www)))
        return sentence.size();  // to the end
    if (sentence[at] != ']') return at;
    const std::size_t close = sentence.substr(at).starts_with("](") ? sentence.find(')', at + 2) : at;
    return close == std::string_view::npos ? sentence.size() : close + 1;
}

// Past the white space, quote marks and list mark at the start of a line.
std::size_t past_line_start(std::string_view sentence, std::size_t at) {
    while (at < sentence.size() && (sentence[at] == ' ' || sentence[at] == '\t' || sentence[at] == '>')) ++at;
    return at + list_mark(sentence.substr(at));
}

bool is_unsaid(char32_t c) { return c == invalid || c == '[' || is_markup(c) || is_symbol(c) || c < 0x20 || c == 0x7F; }

}  // namespace

std::string spoken_text(std::string_view sentence) {
    std::string kept;
    kept.reserve(sentence.size());
    bool space = false;  // white space waits to see whether anything follows
    for (std::size_t at = past_line_start(sentence, 0); at < sentence.size();) {
        if (const std::size_t past = past_unsaid(sentence, at); past != at) {
            at = past;
            continue;
        }
        const CodePoint c = decode(sentence, at);
        if (c.value == incomplete) break;
        at += c.bytes;
        if (c.value == '\n' || c.value == '\r') at = past_line_start(sentence, at);
        if (is_space(c.value)) {
            space = !kept.empty();
            continue;
        }
        if (is_unsaid(c.value)) continue;
        // No space before full-width punctuation: it was before a symbol that went.
        if (space && !is_fullwidth_mark(c.value)) kept += ' ';
        space = false;
        kept += utf8_bytes(c.value);
    }
    // A table's rule row or a horizontal rule (|---|:--:|, ***, ===): nothing to say.
    if (kept.find_first_not_of("-:= ") == std::string::npos) return {};
    return kept;
}

}  // namespace vocix
