/*
 * Turns a family name into a font path by building a fontconfig pattern, completing it and taking
 * the best match; the owners free each fontconfig object on return and on throw.
 */
#include "platform/font.h"

#include "platform/free_with.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <stdexcept>

namespace vocix {
namespace {

using ConfigPtr = std::unique_ptr<FcConfig, FreeWith<FcConfigDestroy>>;
using PatternPtr = std::unique_ptr<FcPattern, FreeWith<FcPatternDestroy>>;

}  // namespace

std::string find_font_file(const std::string& family) {
    // A private configuration, so that nothing of fontconfig outlives the lookup.
    ConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) throw std::runtime_error("font \"" + family + "\": fontconfig could not load its configuration");

    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // The configuration's rules go first, then defaults fill what is still unset; FcFontMatch
    // expects both done.
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcResult result = FcResultNoMatch;
    // The match is the nearest font, not necessarily the family asked for, so an unknown name
    // usually yields a substitute.
    PatternPtr match(FcFontMatch(config.get(), pattern.get(), &result));
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
        throw std::runtime_error("font \"" + family + "\": no installed font found");
    // The path belongs to `match`; the returned string copies it before `match` is freed.
    return reinterpret_cast<const char*>(file);
}

}  // namespace vocix
