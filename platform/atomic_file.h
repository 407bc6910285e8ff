// Replaces a file whole: a neighbour file is written, then renamed over it.
#pragma once

#include "core/temporary_name.h"

#include <functional>
#include <string>
#include <string_view>

namespace vocix {

// The neighbour is "<path>.<pid>.<suffix>.part", created new: a file, link or
// anything else already at that name is never opened, followed or reused; another
// suffix is tried instead. Its contents reach the disk before the rename. After
// a failure `path` is untouched: the earlier file, or none. Throws
// std::runtime_error naming the file and the reason. `next_suffix` is a seam for
// tests.
void write_file_atomically(const std::string& path, std::string_view bytes,
                           const std::function<std::string()>& next_suffix = random_suffix);

// Removes what a writer of `path` killed mid-write left behind: regular files
// named "<path>.<pid>.part" or "<path>.<pid>.<suffix>.part" whose process is gone
// (or is this one, which has written nothing yet). Links and other kinds of file
// are left alone, never followed. Quietly does nothing it cannot do.
void remove_stale_temporaries(const std::string& path);

}  // namespace vocix
