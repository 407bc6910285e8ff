// Server-sent events (text/event-stream), as a chat server streams its answer:
// bytes in, in whatever pieces the network gives them, the events' data out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// Reads the format line by line: a line ends at CRLF, LF or CR (a CRLF split
// between two pieces is still one end); "data:" lines are the event's data,
// joined with LF when there are several, one space after the colon taken off;
// a blank line ends the event; a line starting with ":" is a comment (a
// keep-alive) and other fields (event, id, retry) are passed over. An event
// without data is no event. A byte-order mark before the first line is
// skipped. Whatever follows the last blank line when the stream ends is, as
// the format says, no event.
class EventStreamReader {
public:
    // The events that `bytes` completes, in order.
    std::vector<std::string> feed(std::string_view bytes);

    // Bytes of a line not yet ended; the caller bounds the whole stream anyway.
    std::size_t pending_bytes() const { return line_.size() + data_.size(); }

private:
    void end_line(std::vector<std::string>& events);

    std::string line_;  // the line so far
    std::string data_;  // the event's data so far
    bool has_data_ = false;
    bool after_cr_ = false;      // the last byte was a CR: an LF next ends nothing
    std::size_t bom_bytes_ = 0;  // bytes of the stream's start matched against a BOM
    bool started_ = false;
};

}  // namespace vocix
