// The user's own replies: rows of HEARD = REPLY, looked up before the built-in ones.
#pragma once

#include "core/reply_text.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

struct ReplyRow {
    std::size_t line = 0;          // in the file, counted from 1
    std::string heard;             // HEARD as written, without the "*" that ends a prefix
    bool prefix = false;           // HEARD ended in "*": it matches every text that begins with the rest
    std::string reply;             // REPLY as written
    std::vector<std::string> run;  // "run PROGRAM ARG...": the program and its arguments; empty for speech
    bool start = false;            // "start PROGRAM ARG... [; SAID]": started and left running, not waited for
    std::string said;              // what a start row says once its program has started (SAID), if anything
};

struct BadReplyLine {
    std::size_t line;    // counted from 1
    std::string reason;  // what is wrong, for the one line that reports it
};

struct RepliesFile {
    std::vector<ReplyRow> rows;  // in the file's order; the first that matches answers
    std::vector<BadReplyLine> bad_lines;
};

// Reads `text` line by line: blank lines and lines whose first character other
// than white space is "#" are passed over; every other line is HEARD = REPLY,
// split at its first "=", white space around both taken off. A REPLY that is
// "run" and then words runs a program: the words split on spaces, double
// quotes group (and are taken off), "{}" stands for what followed a prefix and
// may stand among the arguments only, never in the program's place. A bad line
// (no "=", nothing to compare in HEARD, no REPLY, a quote left open, no
// program) is noted with its reason and skipped. A REPLY that is "start" and
// then words starts a program and leaves it running: the words as for "run",
// up to a ";" outside quotes; what follows that ";" is said once it started. CRLF line ends and a UTF-8
// byte order mark at the start are allowed.
RepliesFile parse_replies_file(std::string_view text);

struct ReplyMatch {
    const ReplyRow* row;
    std::string rest;  // what followed a prefix, as heard, without the space and punctuation around it
};

// The first row that answers `heard`, compared as reply_key() gives both (so
// script, punctuation, spacing and the form of digits make no difference).
// Nothing for a text with nothing to compare.
std::optional<ReplyMatch> match_reply(std::span<const ReplyRow> rows, std::string_view heard);

// `text` with every "{}" replaced by `rest`.
std::string with_rest(std::string_view text, std::string_view rest);

// The row as a line of the file would give it: "HEARD = REPLY".
std::string shown_row(const ReplyRow& row);

}  // namespace vocix
