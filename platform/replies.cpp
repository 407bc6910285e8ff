#include "platform/replies.h"

#include "core/reply_text.h"

#include "platform/settings.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vocix {

std::filesystem::path replies_file_path() { return config_file_path("replies.conf"); }

std::vector<ReplyRow> load_replies(const std::filesystem::path& path,
                                   const std::function<void(const std::string&)>& report) {
    if (path.empty()) return {};
    const std::string shown = path.string();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::error_code no_file;
        if (std::filesystem::exists(path, no_file))
            report(shown + ": cannot read it (" + std::generic_category().message(errno) +
                   "); its replies are not used");
        return {};
    }
    const std::string text(std::istreambuf_iterator<char>(file), {});
    RepliesFile parsed = parse_replies_file(text);
    for (const BadReplyLine& bad : parsed.bad_lines)
        report(shown + ":" + std::to_string(bad.line) + ": " + bad.reason + "; line skipped");
    // A row whose phrase an earlier row has already: it never answers.
    for (auto row = parsed.rows.begin(); row != parsed.rows.end(); ++row) {
        const std::string key = reply_key(row->heard);
        const auto earlier = std::find_if(parsed.rows.begin(), row, [&](const ReplyRow& other) {
            return other.prefix == row->prefix && reply_key(other.heard) == key;
        });
        if (earlier != row)
            report(shown + ":" + std::to_string(row->line) + ": the same phrase as line " +
                   std::to_string(earlier->line) + ", which answers first; this row is never used (remove one)");
    }
    const auto runs = [](const ReplyRow& row) { return !row.run.empty(); };
    const auto run_rows = std::count_if(parsed.rows.begin(), parsed.rows.end(), runs);
    if (run_rows > 0) {
        if (const std::string unsafe = others_may_change(path); !unsafe.empty()) {
            report(shown + ": " + unsafe + ", so its " + std::to_string(run_rows) + " run or start row" +
                   (run_rows == 1 ? " is" : "s are") +
                   " not used; make the file and its folder yours and writable by you alone (chmod go-w)");
            std::erase_if(parsed.rows, runs);
        }
    }
    return std::move(parsed.rows);
}

}  // namespace vocix
