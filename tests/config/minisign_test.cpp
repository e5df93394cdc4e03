/*
 * Checks minisign verification against keys and signature files made on the spot with libsodium,
 * so no fixture files are needed. KeyPair writes public key and signature files in minisign's text
 * layout, and the tests pass them, intact or damaged in one chosen way, to verify_minisign().
 * Success returns the trusted comment and failure throws an Error whose text tells the causes
 * apart, so failure() reduces the outcome to a string that can be compared. The last test goes
 * through verify_update(), which takes the same two files wrapped in a further layer of base64.
 */
#include "config/minisign.h"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "config/updater.h"

namespace orvik::config {
namespace {

std::string base64(const std::vector<unsigned char>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    // The encoded length counts the terminating NUL that libsodium writes, so the buffer needs
    // room for it and the last character is dropped afterwards. A 74-byte signature record needs
    // 101 characters here and returns 100.
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string base64(std::string_view text) { return base64(std::vector<unsigned char>(text.begin(), text.end())); }

// A minisign key pair made here, and files in minisign's own layout.
struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::array<unsigned char, 8> id{};

    KeyPair() {
        // sodium_init() must run before the key and random calls below. It returns 0 the first
        // time and 1 when already initialised, so later key pairs see 1 and only a negative result
        // is a failure.
        EXPECT_EQ(sodium_init() >= 0, true);
        crypto_sign_keypair(pk.data(), sk.data());
        // The key id is random and independent of the key itself, which lets a test give two
        // different keys the same id.
        randombytes_buf(id.data(), id.size());
    }

    std::string public_key_file() const {
        // The record is 42 bytes, made of the 2 algorithm letters, the 8-byte id and the 32-byte
        // key, and gives 56 base64 characters without padding.
        std::vector<unsigned char> line = {'E', 'd'};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), pk.begin(), pk.end());
        // Two hex digits for each of the 8 id bytes, plus the terminating NUL.
        char hex[17];
        sodium_bin2hex(hex, sizeof hex, id.data(), id.size());
        return "untrusted comment: minisign public key: " + std::string(hex) + "\n" + base64(line) + "\n";
    }

    std::vector<unsigned char> sign_bytes(const unsigned char* m, std::size_t n) const {
        std::vector<unsigned char> sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, m, n, sk.data());
        return sig;
    }

    // Builds the four lines of a signature file: a comment, the signature record, the trusted
    // comment and the global signature. The data is signed directly, or through its 64-byte
    // BLAKE2b digest when prehashed is set, and the second algorithm letter records which way was
    // used.
    std::string signature_file(std::string_view data, bool prehashed,
                               const std::string& trusted_comment = "timestamp:1700000000\tfile:update.deb") const {
        std::vector<unsigned char> sig;
        if (prehashed) {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                               data.size(), nullptr, 0);
            sig = sign_bytes(digest, sizeof digest);
        } else {
            sig = sign_bytes(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        }
        std::vector<unsigned char> line = {'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), sig.begin(), sig.end());
        // The global signature covers the 64 raw signature bytes followed by the comment text. The
        // algorithm letters, the key id and the "trusted comment: " label are left out, so a
        // change to the letters alone leaves it valid.
        std::vector<unsigned char> global_message(sig);
        global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
        const auto global = sign_bytes(global_message.data(), global_message.size());
        return "untrusted comment: signature from minisign secret key\n" + base64(line) +
               "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
    }
};

// Returns the error text, or an empty string when verification succeeds. Other exception types are
// not caught and fail the test by themselves.
std::string failure(std::string_view data, const std::string& sig, const std::string& pub) {
    try {
        verify_minisign(data, sig, pub);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// The control bytes and \xff make sure the data is handled as bytes and not as text. The space
// after \xff is needed, because a hex escape runs on through any hex digit and would take in the
// "b" of "bytes".
const std::string kPackage = "the update package \x01\x02\xff bytes";

TEST(Minisign, GoodSignaturesVerify) {
    const KeyPair keys;
    for (bool prehashed : {false, true}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        const std::string sig = keys.signature_file(kPackage, prehashed, "timestamp:1\tfile:a.deb");
        EXPECT_EQ(verify_minisign(kPackage, sig, keys.public_key_file()), "timestamp:1\tfile:a.deb");
        EXPECT_EQ(parse_minisign_signature(sig).prehashed, prehashed);
    }
    // The key line alone, and Windows line ends, serve as well.
    const std::string pub = keys.public_key_file();
    const std::string key_line = pub.substr(pub.find('\n') + 1);
    EXPECT_EQ(failure(kPackage, keys.signature_file(kPackage, true), key_line), "");
    std::string crlf_sig = keys.signature_file(kPackage, false);
    // The search resumes two characters on, past the "\r\n" just written. Starting any earlier
    // would find the same line feed again and never end.
    for (std::size_t p = crlf_sig.find('\n'); p != std::string::npos; p = crlf_sig.find('\n', p + 2)) {
        crlf_sig.replace(p, 1, "\r\n");
    }
    EXPECT_EQ(failure(kPackage, crlf_sig, pub), "");
    // An empty file can be signed too.
    EXPECT_EQ(failure("", keys.signature_file("", true), pub), "");
}

TEST(Minisign, TamperedFileOrCommentFails) {
    const KeyPair keys;
    const std::string pub = keys.public_key_file();
    for (bool prehashed : {false, true}) {
        const std::string sig = keys.signature_file(kPackage, prehashed);
        std::string changed = kPackage;
        // Flips a single bit, turning the space after "the" into "!". The lines below also cover a
        // byte added at the end and one removed from the start.
        changed[3] ^= 1;
        EXPECT_EQ(failure(changed, sig, pub), "The update's signature does not match its contents.");
        EXPECT_EQ(failure(kPackage + "x", sig, pub), "The update's signature does not match its contents.");
        EXPECT_EQ(failure(kPackage.substr(1), sig, pub), "The update's signature does not match its contents.");

        // The trusted comment is covered by the global signature.
        std::string forged = sig;
        const auto at = forged.find("timestamp:");
        // Replaces the 10 characters of "timestamp:" with 11, so 1700000000 becomes 91700000000.
        // The file signature still matches, which leaves the global signature as the one check
        // that can fail.
        forged.replace(at, 10, "timestamp:9");
        EXPECT_EQ(failure(kPackage, forged, pub), "The update's signature comment has been altered.");
    }
    // A prehashed signature does not pass as a plain one and the reverse.
    std::string sig = keys.signature_file(kPackage, true);
    std::string flipped = keys.signature_file(kPackage, false);
    // Decodes the 74-byte record on the second line, changes its second algorithm letter and
    // encodes it again. The global signature stays valid, so the refusal must come from checking
    // the file signature against the wrong input, raw data instead of the digest or the reverse.
    auto swap_algorithm = [](std::string s, char to) {
        const auto start = s.find('\n') + 1;
        const auto end = s.find('\n', start);
        std::vector<unsigned char> bytes(74);
        std::size_t len = 0;
        sodium_base642bin(bytes.data(), bytes.size(), s.data() + start, end - start, nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        bytes.resize(len);
        bytes[1] = static_cast<unsigned char>(to);
        return s.replace(start, end - start, base64(bytes));
    };
    EXPECT_EQ(failure(kPackage, swap_algorithm(sig, 'd'), keys.public_key_file()),
              "The update's signature does not match its contents.");
    EXPECT_EQ(failure(kPackage, swap_algorithm(flipped, 'D'), keys.public_key_file()),
              "The update's signature does not match its contents.");
}

TEST(Minisign, WrongKeyFails) {
    const KeyPair signer, other;
    const std::string sig = signer.signature_file(kPackage, true);
    // Two random key ids differ for all practical purposes, and a mismatch there gets its own
    // message. With equal ids, as below, the outcome rests on the signature alone.
    EXPECT_EQ(failure(kPackage, sig, other.public_key_file()), "The update was signed with a different key.");

    // Same key id, other key: the signature itself does not verify.
    KeyPair impostor;
    impostor.id = signer.id;
    EXPECT_EQ(failure(kPackage, sig, impostor.public_key_file()),
              "The update's signature does not match its contents.");
}

TEST(Minisign, MalformedSignaturesAndKeysAreRefused) {
    const KeyPair keys;
    const std::string pub = keys.public_key_file();
    const std::string sig = keys.signature_file(kPackage, false);
    std::vector<std::string> lines;
    // Collects only text that ends in a line feed, and the file ends in one, so exactly four lines
    // result. The assertion below guards the indices 0 to 3 used from there on.
    for (std::size_t start = 0, nl; (nl = sig.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(sig.substr(start, nl - start));
    }
    ASSERT_EQ(lines.size(), 4u);
    auto join = [](const std::vector<std::string>& l) {
        std::string s;
        for (const auto& x : l) s += x + "\n";
        return s;
    };
    // Works on a copy, so each case starts from the good signature and differs from it in one
    // line.
    auto with_line = [&](std::size_t i, std::string replacement) {
        auto l = lines;
        l[i] = std::move(replacement);
        return join(l);
    };
    const std::string malformed = "The update's signature is malformed.";
    const std::vector<std::string> bad = {
        "",
        "garbage",
        join({lines[0], lines[1], lines[2]}),                              // no global signature
        join({lines[0], lines[1], lines[2], lines[3], "extra"}),          // a fifth line
        with_line(0, "comment: x"),                                         // not an untrusted comment
        with_line(2, "comment: x"),                                         // not a trusted comment
        with_line(1, lines[1].substr(0, lines[1].size() - 4)),              // signature cut short
        with_line(1, lines[1] + "AAAA"),                                    // too long
        with_line(1, "!" + lines[1].substr(1)),                             // not base64
        with_line(1, " " + lines[1]),                                       // stray space
        with_line(3, lines[3].substr(0, 40)),                               // short global signature
        with_line(1, base64(std::string("Xd") + std::string(72, 'a'))),    // unknown algorithm
    };
    // The unknown-algorithm case has the right 74 bytes, so only its first letter can give it
    // away.
    for (const auto& s : bad) EXPECT_EQ(failure(kPackage, s, pub), malformed) << s;

    const std::string bad_key = "The update verification key is malformed.";
    // The length leaves out the final line feed, so pieces can be joined to or cut from the bare
    // key line.
    const std::string key_line = pub.substr(pub.find('\n') + 1, pub.size() - pub.find('\n') - 2);
    // In order: empty, too many lines, a first line that is no untrusted comment, a record of 39
    // bytes instead of 42, and one of the right length with an unknown algorithm.
    for (const std::string& k : {std::string(), std::string("x\ny\nz\n"), std::string("comment\n") + key_line,
                                 key_line.substr(4), base64(std::string("Xd") + std::string(40, 'k'))}) {
        EXPECT_EQ(failure(kPackage, sig, k), bad_key) << k;
    }
}

TEST(Updater, VerifiesAPackageWithTheBase64Forms) {
    const KeyPair keys;
    const std::string pubkey = base64(keys.public_key_file());
    // The setting's documented length: the base64 of minisign's 114-byte file.
    EXPECT_EQ(pubkey.size(), 152u);
    const std::string signature = base64(keys.signature_file(kPackage, true, "file:orvik.deb"));
    EXPECT_EQ(verify_update(kPackage, signature, pubkey), "file:orvik.deb");
    EXPECT_THROW(verify_update(kPackage + "!", signature, pubkey), Error);
    EXPECT_THROW(verify_update(kPackage, "%%%", pubkey), Error);
    try {
        // An empty key has its own message here, whereas verify_minisign() reports an empty key as
        // malformed.
        verify_update(kPackage, signature, "");
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "This build has no key to verify updates with.");
    }
}

}  // namespace
}  // namespace orvik::config
