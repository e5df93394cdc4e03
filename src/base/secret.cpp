/*
 * Zeroes secret buffers through libsodium, and gives the fixed-size key its moves and its
 * comparison.
 */
#include "base/secret.h"

#include <sodium.h>

namespace orvik {

void secure_wipe(void* data, std::size_t size) noexcept {
    if (data && size) sodium_memzero(data, size);
}

void secure_wipe(std::string& text) noexcept {
    // Short texts live inside the object; the capacity covers both cases.
    secure_wipe(text.data(), text.capacity());
    text.clear();
}

void secure_wipe(std::vector<std::uint8_t>& bytes) noexcept {
    secure_wipe(bytes.data(), bytes.capacity());
    bytes.clear();
}

SecretKey::SecretKey(std::span<const std::uint8_t, kSize> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// The array has no storage to hand over, so a move copies the bytes and then zeroes the source.
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    // Without this test a self-move would wipe the only copy.
    if (this != &other) {
        bytes_ = other.bytes_;
        other.wipe();
    }
    return *this;
}

bool operator==(const SecretKey& a, const SecretKey& b) noexcept {
    // sodium_memcmp takes the same time wherever the keys differ.
    return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), SecretKey::kSize) == 0;
}

}  // namespace orvik
