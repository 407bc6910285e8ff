// The pages a user reads against the program: the keys of the README, the
// manual page and the Windows README are the key table's, and every setting
// that `vocix --settings` prints is in docs/settings.md's table and the manual page.
#include "files.h"
#include "shell/app.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vocix {
namespace {

namespace fs = std::filesystem;

// The root comes from a compile-time macro, so the pages are found whatever directory the tests
// are started from.
const fs::path source_dir = VOCIX_SOURCE_DIR;

std::vector<std::string> lines_of(const std::string& text) {
    // getline drops the newline but keeps a carriage return, which would make the exact
    // comparisons with headings and `.TP` fail.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines from the one that is `heading` to the next that starts with `next`.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& heading,
                                 const std::string& next) {
    std::vector<std::string> part;
    bool inside = false;
    for (const std::string& line : lines) {
        // The heading may itself start with `next`, as "## Keys" does with "## ", so this test
        // needs `inside`, which is set only after both checks. A "### " line does not start with
        // "## " and stays in the part. If the heading is not found, the part is empty.
        if (inside && line.rfind(next, 0) == 0) break;
        if (inside) part.push_back(line);
        if (line == heading) inside = true;
    }
    return part;
}

// The cells of a Markdown table row, trimmed; none for any other line.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> found;
    // The space after the bar is required: a rule written "|---|---|" gives no cells, while "| ---
    // | --- |" would count as a row of two.
    if (line.rfind("| ", 0) != 0) return found;
    // Dropping the leading bar avoids an empty first cell, and a bar at the very end adds none: "|
    // q | Quit |" gives "q" and "Quit". An escaped bar still splits its cell.
    std::istringstream in(line.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        found.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return found;
}

std::string without(std::string text, char drop) {
    std::erase(text, drop);
    return text;
}

// A roff text line or font macro as the reader sees it: the macro's words
// (joined, for the alternating ones such as .IR), quotes and escapes resolved.
std::string roff_text(const std::string& line) {
    std::string text = line;
    // Group 2 is the second font letter, matched only for alternating macros; group 4 is the
    // arguments. A macro that starts with another letter, such as .RI, is not matched and keeps
    // its name in the text.
    static const std::regex font_macro(R"(^\.(B|I)(R|I|B)?( |$)(.*))");
    std::smatch macro;
    if (std::regex_match(line, macro, font_macro)) {
        std::vector<std::string> words;
        // The quoted form comes first so that a quoted argument keeps its spaces. An empty pair of
        // quotes is still a word, hence the test of `matched` below rather than of the length.
        static const std::regex word(R"x("([^"]*)"|(\S+))x");
        // The iterators point into this string, so it has to be a named copy that outlives the
        // loop.
        const std::string arguments = macro[4];
        for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), word); it != std::sregex_iterator();
             ++it)
            words.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
        text.clear();
        const bool alternating = macro[2].matched;
        // `.B a b` gives "a b", while `.BR a ,` gives "a,".
        for (const std::string& w : words) text += (text.empty() || alternating ? "" : " ") + w;
    }
    // Escapes are resolved after the words are split; earlier, a \(lq would turn into a quote that
    // the word pattern takes for an argument's delimiter. Each replacement is shorter than its
    // escape, so the inner loop ends.
    for (const auto& [escape, plain] : std::vector<std::pair<std::string, std::string>>{
             {"\\(lq", "\""}, {"\\(rq", "\""}, {"\\-", "-"}, {"\\&", ""}, {"\\%", ""}})
        for (std::size_t at; (at = text.find(escape)) != std::string::npos;) text.replace(at, escape.size(), plain);
    return text;
}

// The manual page's tagged paragraphs in a section: tag line, then its text joined.
std::vector<std::pair<std::string, std::string>> tagged_paragraphs(const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::string>> paragraphs;
    bool tag_next = false;
    for (const std::string& line : lines) {
        if (line == ".TP") {
            tag_next = true;
        } else if (line.rfind(".PP", 0) == 0) {
            // A .PP ends the whole list, even before the first .TP, where the result is then
            // empty. Text ahead of the first tag is otherwise skipped.
            break;
        } else if (tag_next) {
            paragraphs.push_back({roff_text(line), ""});
            tag_next = false;
        } else if (!paragraphs.empty()) {
            std::string& text = paragraphs.back().second;
            text += (text.empty() ? "" : " ") + roff_text(line);
        }
    }
    return paragraphs;
}

// A page's text for a key: the description, then nothing more or more after a
// stop or a colon.
::testing::AssertionResult starts_with_description(std::string text, const std::string& description) {
    // Pages may open with a capital, but the description is compared as it stands, so one that
    // begins with a capital letter never matches. The cast keeps a negative char out of tolower.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    const bool starts = text.rfind(description, 0) == 0;
    const std::string after = starts ? text.substr(description.size()) : "";
    // For "quit", the texts "Quit" and "Quit; asks first" pass, but "Quits" and "Quit now" do not.
    if (starts && (after.empty() || std::string(".;:,").find(after[0]) != std::string::npos))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not start with the key table's \"" << description
                                         << "\"";
}

TEST(docs, the_readme_and_the_manual_page_describe_each_key_as_the_key_table_does) {
    const std::vector<std::string> readme_keys =
        section(lines_of(test::read_file(source_dir / "README.md")), "## Keys", "## ");
    std::vector<std::vector<std::string>> readme_rows;
    for (const std::string& line : readme_keys)
        if (const auto row = cells(line); row.size() == 2 && row[0] != "Key") readme_rows.push_back(row);
    const auto man_keys =
        tagged_paragraphs(section(lines_of(test::read_file(source_dir / "packaging/vocix.1.in")), ".SH KEYS", ".SH"));

    // These stop the test, because the loop uses one index for the table and both pages. Keys must
    // therefore also come in the table's order.
    ASSERT_EQ(readme_rows.size(), key_table.size()) << "README.md's Keys table";
    ASSERT_EQ(man_keys.size(), key_table.size()) << "the manual page's KEYS";
    for (std::size_t i = 0; i < key_table.size(); ++i) {
        const KeyRow<State>& row = key_table[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readme_rows[i][0], row.name);
        // Backticks are dropped from the description only; the key cell above must equal the name
        // exactly.
        EXPECT_TRUE(starts_with_description(without(readme_rows[i][1], '`'), row.description)) << "README.md";
        EXPECT_EQ(man_keys[i].first, row.name);
        EXPECT_TRUE(starts_with_description(man_keys[i].second, row.description)) << "vocix.1.in";
    }
}

TEST(docs, the_windows_readme_lists_the_keys_as_help_does) {
    const std::string readme = test::read_file(source_dir / "windows/README.txt.in");
    // The block is matched as one string, so a change in spacing or order fails too.
    EXPECT_NE(readme.find("Keys\n----\n" + key_help_lines()), std::string::npos)
        << "windows/README.txt.in, its Keys should read:\n"
        << key_help_lines();
}

// What `vocix --settings` prints: one NAME=VALUE line a setting.
std::vector<std::string> printed_settings() {
    const fs::path dir = fs::path(VOCIX_TEST_TMP) / "docs_test";
    // Output left by an earlier run must not be read as this one's.
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    test::ProcessOptions options;
    options.output = dir / "out.txt";
    options.error = dir / "err.txt";
    // An empty configuration directory keeps the settings of whoever runs the tests out of the
    // result.
    options.environment["XDG_CONFIG_HOME"] = (dir / "config").string();
    // ASSERT_EQ needs a function that returns void, so a failed run is recorded here and the
    // function goes on to return what was printed.
    EXPECT_EQ(test::run({VOCIX_BINARY, "--settings"}, options), 0) << test::read_file(dir / "err.txt");
    std::vector<std::string> names;
    for (const std::string& line : lines_of(test::read_file(dir / "out.txt")))
        if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find('=')));
    return names;
}

// The check runs one way: a documented name that the program does not print passes.
TEST(docs, every_setting_that_settings_prints_is_in_the_settings_reference_and_the_manual_page) {
    std::set<std::string> in_readme, in_man;
    // Only the first column is searched, and one cell may hold several names. Digits are not
    // accepted, so a setting with one in its name would be reported as missing.
    static const std::regex quoted_name("`([A-Za-z_]+)`");
    for (const std::string& line :
         section(lines_of(test::read_file(source_dir / "docs/settings.md")), "## Settings", "## "))
        if (const auto row = cells(line); !row.empty())
            for (auto it = std::sregex_iterator(row[0].begin(), row[0].end(), quoted_name);
                 it != std::sregex_iterator(); ++it)
                in_readme.insert((*it)[1]);
    static const std::regex name("[A-Za-z_]+");
    for (const auto& [tag, text] : tagged_paragraphs(
             section(lines_of(test::read_file(source_dir / "packaging/vocix.1.in")), ".SH ENVIRONMENT", ".SH")))
        for (auto it = std::sregex_iterator(tag.begin(), tag.end(), name); it != std::sregex_iterator(); ++it)
            in_man.insert(it->str());

    const std::vector<std::string> printed = printed_settings();
    // With nothing printed, the loop below would pass without checking anything.
    ASSERT_FALSE(printed.empty());
    for (const std::string& setting : printed) {
        EXPECT_TRUE(in_readme.contains(setting)) << setting << " is missing from docs/settings.md's Settings table";
        EXPECT_TRUE(in_man.contains(setting)) << setting << " is missing from the manual page's ENVIRONMENT";
    }
}

}  // namespace
}  // namespace vocix
