#include "platform/font.h"

#include "platform/free_with.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <stdexcept>

namespace vocix {
namespace {

using ConfigPtr = std::unique_ptr<FcConfig, FreeWith<FcConfigDestroy>>;
using PatternPtr = std::unique_ptr<FcPattern, FreeWith<FcPatternDestroy>>;
using FontSetPtr = std::unique_ptr<FcFontSet, FreeWith<FcFontSetDestroy>>;

// A regular, upright, scalable face of `family` (in `language`, when given),
// with fontconfig's substitutions applied, ready to match.
PatternPtr regular_face(FcConfig* config, const char* family, const char* language = nullptr) {
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    if (language != nullptr) FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

}  // namespace

std::string find_font_file(const std::string& family) {
    // A private configuration, so that nothing of fontconfig outlives the lookup.
    ConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) throw std::runtime_error("font \"" + family + "\": fontconfig could not load its configuration");

    const PatternPtr pattern = regular_face(config.get(), family.c_str());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(config.get(), pattern.get(), &result));
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
        throw std::runtime_error("font \"" + family + "\": no installed font found");
    return reinterpret_cast<const char*>(file);
}

std::optional<FontFace> find_chinese_font() {
    ConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) return std::nullopt;
    const PatternPtr pattern = regular_face(config.get(), "Sans", "zh-tw");
    // The fonts in the order fontconfig prefers them for this: the first that
    // has Chinese characters (the family asked for, a Latin one, may have none).
    FcResult result = FcResultNoMatch;
    const FontSetPtr fonts(FcFontSort(config.get(), pattern.get(), FcFalse, nullptr, &result));
    if (!fonts) return std::nullopt;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        FcCharSet* characters = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        FcBool scalable = FcFalse;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr ||
            (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable))
            continue;
        const auto has = [characters](FcChar32 c) { return FcCharSetHasChar(characters, c) != FcFalse; };
        if (!has(0x4F60) || !has(0x8AAA) || !has(0x9AD4)) continue;  // 你 說 體
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        return FontFace{reinterpret_cast<const char*>(file), index};
    }
    return std::nullopt;
}

}  // namespace vocix
