/*
 * Checks data against a detached minisign signature. verify_minisign parses the key, then the
 * signature, compares their key ids, verifies the signature over the data and last the one over
 * the trusted comment, which it returns only when both hold. The parsers split the text into lines
 * and decode each base64 line to an exact byte count, so the fixed offsets they copy from are in
 * range. A step that fails throws Error.
 */
#include "config/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/error.h"

namespace orvik::config {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void ensure_sodium() {
    // The static runs sodium_init once, even with several threads calling, and keeps its result,
    // so after a failure each later call throws too.
    static const int initialised = sodium_init();
    if (initialised < 0) throw Error("The cryptography library could not be started.");
}

// The lines are views into text, which must outlive them. A final line end adds no empty line:
// "a\nb\n" and "a\nb" both give two.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Strict standard base64 of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
    std::vector<std::uint8_t> out(size + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium may stop at a foreign character and still succeed, so end
    // must have reached the end of the text; this refuses a trailing space, for example.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view text) {
    ensure_sodium();
    const auto lines = split_lines(text);
    std::string_view key_line;
    if (lines.size() == 1) {
        key_line = lines[0];
    } else if (lines.size() == 2 && starts_with(lines[0], kUntrustedPrefix)) {
        key_line = lines[1];
    } else {
        throw Error("The update verification key is malformed.");
    }
    // 42 bytes: the algorithm at 0, the key id from 2 and the key from 10.
    const auto bytes = decode_exact(key_line, 2 + 8 + 32);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') throw Error("The update verification key is malformed.");
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

MinisignSignature parse_minisign_signature(std::string_view text) {
    ensure_sodium();
    const auto lines = split_lines(text);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) || !starts_with(lines[2], kTrustedPrefix)) {
        throw Error("The update's signature is malformed.");
    }
    const auto sig = decode_exact(lines[1], 2 + 8 + 64);
    const auto global = decode_exact(lines[3], 64);
    if (!sig || !global || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
        throw Error("The update's signature is malformed.");
    }
    MinisignSignature s;
    s.prehashed = (*sig)[1] == 'D';
    std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, s.signature.begin());
    // The line end is already gone, so this is exactly the text the global signature must cover.
    s.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    std::copy_n(global->begin(), 64, s.global_signature.begin());
    return s;
}

std::string verify_minisign(std::string_view data, std::string_view signature_text, std::string_view public_key_text) {
    const MinisignPublicKey key = parse_minisign_public_key(public_key_text);
    const MinisignSignature sig = parse_minisign_signature(signature_text);
    if (sig.key_id != key.key_id) throw Error("The update was signed with a different key.");

    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long message_size = data.size();
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (sig.prehashed) {
        // An unkeyed 64-byte BLAKE2b digest takes the place of the data; message points into
        // digest, which must therefore live until the check below.
        crypto_generichash(digest, sizeof digest, message, message_size, nullptr, 0);
        message = digest;
        message_size = sizeof digest;
    }
    if (crypto_sign_verify_detached(sig.signature.data(), message, message_size, key.key.data()) != 0) {
        throw Error("The update's signature does not match its contents.");
    }

    // Signing the 64 signature bytes together with the comment ties the two: a 10-byte comment
    // gives a 74-byte message.
    std::vector<unsigned char> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0) {
        throw Error("The update's signature comment has been altered.");
    }
    return sig.trusted_comment;
}

}  // namespace orvik::config
