// The user's replies file, read once at start-up.
#pragma once

#include "core/replies_file.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vocix {

// $XDG_CONFIG_HOME/vocix/replies.conf, else ~/.config/vocix/replies.conf; on
// Windows %APPDATA%\vocix\replies.conf. Empty when none of them is set.
std::filesystem::path replies_file_path();

// The rows of the replies file at `path` (none when there is no such file).
// Each bad line is one line through `report`, naming the file and the line.
// When others could change the file (others_may_change), its run rows are
// refused, in one line, and its spoken rows kept: heard speech must never
// choose what runs.
std::vector<ReplyRow> load_replies(const std::filesystem::path& path,
                                   const std::function<void(const std::string&)>& report);

}  // namespace vocix
