// The replies file, any bytes: every line ends up once, as a row or as a bad
// line, in order; no run row's program is empty or holds "{}"; and the rows
// matched against any heard text give a row of the file and a rest that is
// part of what was heard.
#include "core/replies_file.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using vocix::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A record separator (0x1E) parts the file from a heard text to look up.
    const std::size_t cut = input.find('\x1e');
    const std::string_view text = input.substr(0, cut);
    const std::string_view heard = cut == std::string_view::npos ? input : input.substr(cut + 1);

    const vocix::RepliesFile file = vocix::parse_replies_file(text);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::vector<std::size_t> seen;
    for (const vocix::ReplyRow& row : file.rows) {
        seen.push_back(row.line);
        require(!row.reply.empty(), "a row has a reply");
        if (!row.run.empty()) {
            require(!row.run.front().empty(), "a run row names a program");
            require(row.run.front().find("{}") == std::string::npos, "{} never stands for the program");
        }
    }
    for (const vocix::BadReplyLine& bad : file.bad_lines) {
        seen.push_back(bad.line);
        require(!bad.reason.empty(), "a bad line has its reason");
    }
    std::sort(seen.begin(), seen.end());
    require(std::adjacent_find(seen.begin(), seen.end()) == seen.end(), "no line is both a row and bad, or twice");
    require(seen.empty() || (seen.front() >= 1 && seen.back() <= lines), "line numbers lie in the file");

    if (const auto match = vocix::match_reply(file.rows, heard)) {
        require(match->row >= file.rows.data() && match->row < file.rows.data() + file.rows.size(),
                "the match is a row of the file");
        require(heard.find(match->rest) != std::string_view::npos, "the rest is part of what was heard");
        require(match->row->prefix || match->rest.empty(), "only a prefix row has a rest");
        (void)vocix::with_rest(match->row->reply, match->rest);
    }
    return 0;
}
