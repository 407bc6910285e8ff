// SHA-256 (FIPS 180-4), for checking a downloaded file against the digest its
// server announces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vocix {

class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // The digest as 64 lowercase hex digits; the object is spent afterwards.
    std::string hex_digest();

private:
    void block(const unsigned char* data);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_bytes_ = 0;
};

}  // namespace vocix
