// Recognises MP3 audio by its frames, after an optional ID3v2 tag.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// True when `bytes`, after any ID3v2 tag, are MPEG audio frames one after the
// other to the end: each header valid and of the same version, layer and sample
// rate as the first, the last frame possibly cut short, an ID3v1 tag allowed at
// the end. Junk between or after the frames is refused here, before the decoder
// sees it and fills stderr with its complaints.
bool is_mp3(std::string_view bytes);

// `bytes` without the frame that declares the length of the whole stream (a
// Xing, Info or VBRI tag) at their start, if they have one. A stream joined from
// several pieces would otherwise end, for the decoder, where its first piece
// ends, and the decoder says so on stderr. The tag's frame holds no audio.
std::string without_length_tag(std::string_view bytes);

// `bytes` as one stream when they are several encoders' outputs joined (what
// streaming synthesis servers send: each piece with its own ID3v2 tag and its
// own Xing, Info or VBRI frame): every such tag and tag frame dropped,
// wherever it stands, so that the decoder neither stops at the first piece's
// announced end nor complains of the rest. A single stream (no tag after its
// first frame) comes back as it is.
std::string joined_stream(std::string_view bytes);

// `bytes`, the start of a longer stream, with the byte count of a leading Xing
// or Info tag made to match them, so that the decoder reads them as a whole
// stream (keeping the tag's encoder delay) without saying on stderr that the
// size is off.
std::string declaring_own_length(std::string_view bytes);

}  // namespace vocix
