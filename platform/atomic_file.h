// Replaces a file whole: a neighbour file is written, then renamed over it.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// After a failure `path` is untouched: the earlier file, or none. Throws
// std::runtime_error naming the file and the reason.
void write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace vocix
