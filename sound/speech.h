// Speaking a text through the online synthesis service, and the keys 1, 2 and 3.
#pragma once

#include "platform/services.h"

#include <string>

namespace vocix {

inline constexpr const char* speech_file = "temp.mp3";
inline constexpr const char* created_file = "t1.mp3";
inline constexpr const char* test_sentence = "pc vocix說中文";
inline constexpr const char* test1_sentence = "簡單的程式設計工具就可以完成，            我用它來記錄實驗結果";

// Has the service speak `text`, stores the speech as temp.mp3 (replaced whole)
// and plays it to its end. Throws when synthesis, the file or playback fails.
void sayx(Services& services, const std::string& text);

// Has the service speak `text` into `path`, replaced whole.
void store_speech(Services& services, const std::string& text, const std::string& path);

// Key 1: speaks the test sentence.
void speak_test(Services& services);
// Key 2: writes the test sentence's speech to t1.mp3 without playing it.
void create_t1(Services& services);
// Key 3: prints "test...." and speaks the longer test sentence.
void speak_test1(Services& services);

}  // namespace vocix
