// Recognises MP3 audio by its first frame header, after an optional ID3v2 tag.
#pragma once

#include <string_view>

namespace vocix {

// True when `bytes` starts (after any ID3v2 tag) with a valid MPEG audio frame header.
bool is_mp3(std::string_view bytes);

}  // namespace vocix
