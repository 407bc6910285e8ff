/*
 * Turns bytes that arrive in pieces of any size into the data of whole events. feed passes over an
 * optional mark, then collects bytes into a line; end_line files each finished line into data_, or
 * hands the event over when the line is empty. Progress lives in the members, so the pieces of one
 * stream go to one reader, in order.
 */
#include "core/event_stream.h"

namespace vocix {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

std::vector<std::string> EventStreamReader::feed(std::string_view bytes) {
    std::vector<std::string> events;
    for (const char c : bytes) {
        if (!started_) {
            // The mark may itself come split; bytes that turn out not to be it are the line's.
            if (c == byte_order_mark[bom_bytes_]) {
                if (++bom_bytes_ == byte_order_mark.size()) started_ = true;
                continue;
            }
            line_.append(byte_order_mark.substr(0, bom_bytes_));
            started_ = true;
        }
        // For CR LF the CR has already ended the line; taking the LF as another end would make a
        // blank line and close the event too early.
        if (c == '\n' && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        if (c == '\r' || c == '\n') {
            end_line(events);
            continue;
        }
        line_ += c;
    }
    return events;
}

void EventStreamReader::end_line(std::vector<std::string>& events) {
    if (line_.empty()) {
        // has_data_ and not data_.empty() decides: a lone "data:" line still gives an event, with
        // empty text.
        if (has_data_) events.push_back(std::move(data_));
        data_.clear();
        has_data_ = false;
        return;
    }
    if (line_.front() != ':') {
        const std::size_t colon = line_.find(':');
        const std::string_view field = std::string_view(line_).substr(0, colon);
        if (field == "data") {
            std::string_view value;
            if (colon != std::string::npos) {
                value = std::string_view(line_).substr(colon + 1);
                if (value.starts_with(' ')) value.remove_prefix(1);
            }
            if (has_data_) data_ += '\n';
            data_ += value;
            has_data_ = true;
        }
    }
    line_.clear();
}

}  // namespace vocix
