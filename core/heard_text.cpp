#include "core/heard_text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vocix {
namespace {

constexpr float doubted_no_speech = 0.6f;
constexpr float doubted_logprob = -1.0f;
constexpr float unlikely_logprob = -1.5f;

// Written as the model writes them, in both scripts; a line holding one of
// these is the model's invention (no one says them to a desktop assistant).
constexpr std::array<std::string_view, 24> invented_marks{
    "請不吝點贊",   "请不吝点赞",   "訂閱轉發",        "订阅转发",     "打賞支持",  "打赏支持",
    "明鏡與點點",   "明镜与点点",   "字幕由",          "字幕提供",     "字幕組",    "字幕组",
    "Amara.org",    "字幕by",       "字幕志願者",      "字幕志愿者",   "小編字幕",  "小编字幕",
    "優優獨播劇場", "优优独播剧场", "YoYo Television", "Subtitles by", "subscribe", "Thank you for watching"};
// Invented when they are the whole line.
constexpr std::array<std::string_view, 10> invented_lines{"謝謝觀看", "谢谢观看", "感謝觀看", "感谢观看", "謝謝收看",
                                                          "谢谢收看", "謝謝大家", "谢谢大家", "中文字幕", "字幕"};

constexpr std::array<std::string_view, 11> ending_marks{"。", "！", "？", ".", "!", "?", "…", "，", ",", "、", "﹑"};

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Without its ending marks and whitespace.
std::string_view without_ending(std::string_view text) {
    for (bool cut = true; cut;) {
        text = trimmed(text);
        cut = false;
        for (const std::string_view mark : ending_marks)
            if (text.ends_with(mark)) {
                text.remove_suffix(mark.size());
                cut = true;
            }
    }
    return text;
}

// Whether `line` holds a piece of at most 12 bytes (four Chinese
// characters) four times or more in a row, 24 bytes in all (哈哈哈哈 is said).
bool loops(std::string_view line) {
    for (std::size_t piece = 1; piece <= 12; ++piece)
        for (std::size_t from = 0; from + piece * 4 <= line.size(); ++from) {
            std::size_t repeats = 1;
            for (std::size_t at = from + piece; at + piece <= line.size(); at += piece) {
                if (line.substr(at, piece) != line.substr(from, piece)) break;
                if (++repeats >= 4 && repeats * piece >= 24) return true;
            }
        }
    return false;
}

// `text` without spaces and the marks that join its parts, 臺 written 台.
std::string bare(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool mark = text[i] == ' ' || text[i] == ',' || text[i] == '.';
        for (const std::string_view wide : {"，", "、", "。"})
            if (text.substr(i).starts_with(wide)) {
                mark = true;
                i += wide.size() - 1;
            }
        if (text.substr(i).starts_with("臺")) {
            out += "台";
            i += std::string_view("臺").size() - 1;
        } else if (!mark) {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool invented_line(std::string_view text, std::string_view prompt) {
    const std::string_view line = without_ending(text);
    if (line.empty()) return false;
    const std::string plain = bare(line);
    if (loops(plain)) return true;
    // A sound told rather than words heard: (音樂), [掌聲], ♪, a title in 《》.
    for (const auto& [open, close] : std::array<std::pair<std::string_view, std::string_view>, 6>{
             {{"《", "》"}, {"（", "）"}, {"(", ")"}, {"[", "]"}, {"【", "】"}, {"♪", "♪"}}})
        if (line.starts_with(open) && line.ends_with(close) && line.size() >= open.size() + close.size()) return true;
    if (line.find("♪") != std::string_view::npos || line.find("♫") != std::string_view::npos) return true;
    if (!prompt.empty() && plain.size() >= 6 && bare(prompt).find(plain) != std::string::npos) return true;
    if (std::find(invented_lines.begin(), invented_lines.end(), line) != invented_lines.end()) return true;
    return std::any_of(invented_marks.begin(), invented_marks.end(),
                       [&](std::string_view mark) { return line.find(mark) != std::string_view::npos; });
}

std::string heard_text(const std::vector<HeardSegment>& segments, std::string_view prompt) {
    std::string text;
    for (const HeardSegment& segment : segments) {
        if (segment.mean_logprob < unlikely_logprob) continue;
        if (segment.no_speech > doubted_no_speech && segment.mean_logprob < doubted_logprob) continue;
        if (invented_line(segment.text, prompt)) continue;
        text += trimmed(segment.text);
    }
    return std::string(without_ending(text));
}

}  // namespace vocix
