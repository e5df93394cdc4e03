#pragma once
// Holders for secrets (keys, passwords, tokens) that overwrite their bytes
// with zeros when they are dropped, moved from or replaced, by a clearing
// routine the compiler may not remove.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// Overwrites the bytes with zeros (sodium_memzero).
void secure_wipe(void* data, std::size_t size) noexcept;
void secure_wipe(std::string& text) noexcept;              // the whole capacity, then cleared
void secure_wipe(std::vector<std::uint8_t>& bytes) noexcept;  // the whole capacity, then cleared

// A 32-byte key.
class SecretKey {
public:
    static constexpr std::size_t kSize = 32;
    SecretKey() noexcept = default;
    // Copies exactly 32 bytes; the caller checks the length first.
    explicit SecretKey(std::span<const std::uint8_t, kSize> bytes) noexcept;
    SecretKey(const SecretKey& other) noexcept = default;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(const SecretKey& other) noexcept = default;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey() { wipe(); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return kSize; }
    std::span<const std::uint8_t, kSize> span() const noexcept { return bytes_; }
    std::span<std::uint8_t, kSize> span() noexcept { return bytes_; }
    void wipe() noexcept { secure_wipe(bytes_.data(), bytes_.size()); }

    friend bool operator==(const SecretKey& a, const SecretKey& b) noexcept;

private:
    std::array<std::uint8_t, kSize> bytes_{};
};

// Secret bytes of any length (plaintexts of keys, Argon2 outputs).
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> bytes) noexcept : bytes_(std::move(bytes)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            secure_wipe(bytes_);
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { secure_wipe(bytes_); }

    std::vector<std::uint8_t>& bytes() noexcept { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    std::span<const std::uint8_t> span() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Secret text (a password, a bearer token, a recovery key text).
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) noexcept : text_(std::move(text)) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText& operator=(const SecretText& other) {
        if (this != &other) {
            secure_wipe(text_);
            text_ = other.text_;
        }
        return *this;
    }
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { secure_wipe(other.text_); }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            secure_wipe(text_);
            text_ = std::move(other.text_);
            secure_wipe(other.text_);
        }
        return *this;
    }
    ~SecretText() { secure_wipe(text_); }

    const std::string& str() const noexcept { return text_; }
    std::string_view view() const noexcept { return text_; }
    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
    }

private:
    std::string text_;
};

}  // namespace orvik
