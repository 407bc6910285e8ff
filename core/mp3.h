// Recognises MP3 audio by its frames, after an optional ID3v2 tag.
#pragma once

#include <string_view>

namespace vocix {

// True when `bytes`, after any ID3v2 tag, are MPEG audio frames one after the
// other to the end: each header valid and of the same version, layer and sample
// rate as the first, the last frame possibly cut short, an ID3v1 tag allowed at
// the end. Junk between or after the frames is refused here, before the decoder
// sees it and fills stderr with its complaints.
bool is_mp3(std::string_view bytes);

}  // namespace vocix
