// The Windows build's Traditional-to-Simplified table: each CJK ideograph that
// OpenCC's t2s changes into another single character, sorted by the Traditional
// one. Generated at build time (windows/t2s-table.sh).
#pragma once

#include <algorithm>
#include <array>
#include <span>

namespace vocix {

struct T2sPair {
    char32_t traditional;
    char32_t simplified;
};

std::span<const T2sPair> t2s_pairs();

}  // namespace vocix
