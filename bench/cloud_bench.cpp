// The sealing layer on the road of every cloud backup: sealing and opening a
// 50 MB book file as a blob, with a plain memcpy of the same bytes as the
// baseline, and one Argon2id derivation at the default account settings
// (what every sign-in, sign-up, password change and reset costs), with
// libsodium's Argon2id of the same settings beside it.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "cloud/crypto.h"
#include "cloud/password_keys.h"

namespace {

namespace cloud = orvik::cloud;

// Measures sealing, opening and naming a 50 MB blob beside a memcpy of the same bytes, and the
// password key derivation beside libsodium's own Argon2id. The blob benchmarks share one generated
// content and report bytes a second, so each can be read as a multiple of the copy. The
// derivations report time alone, because their cost is set by the parameters and not by the
// input's length. Inputs are prepared before the timed loops.
constexpr std::size_t kFileBytes = 50u << 20;

// Fills the buffer with a cheap fixed pattern. 131 is odd, so any 256 neighbours within a 512-byte
// stretch take every byte value once, and the shift adds 1 from each stretch to the next: index 1
// gives 131, index 2 gives 6 (262 - 256), and index 512 gives 1 where index 0 gave 0.
std::vector<std::uint8_t> content() {
    std::vector<std::uint8_t> bytes(kFileBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return bytes;
}

void BM_CopyBaseline50MB(benchmark::State& state) {
    const auto bytes = content();
    // Zero-filled on construction, so the memory has been touched before the timing and the copy
    // doesn't pay for its first use.
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CopyBaseline50MB)->Unit(benchmark::kMillisecond);

void BM_SealBlob50MB(benchmark::State& state) {
    const auto bytes = content();
    const auto key = cloud::random_key();
    for (auto _ : state) {
        // The sealed blob is a new buffer in each pass, so its allocation and release are part of
        // the measured time.
        auto sealed = cloud::seal_blob(key.span(), "book-id", "blob-id", bytes);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_SealBlob50MB)->Unit(benchmark::kMillisecond);

void BM_OpenBlob50MB(benchmark::State& state) {
    const auto key = cloud::random_key();
    // Sealed once outside the loop, with the same key and the same two ids that the opening passes
    // in.
    const auto sealed = cloud::seal_blob(key.span(), "book-id", "blob-id", content());
    for (auto _ : state) {
        auto opened = cloud::open_blob(key.span(), "book-id", "blob-id", sealed);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_OpenBlob50MB)->Unit(benchmark::kMillisecond);

void BM_BlobId50MB(benchmark::State& state) {
    const auto bytes = content();
    const auto key = cloud::random_key();
    for (auto _ : state) benchmark::DoNotOptimize(cloud::blob_id(key.span(), bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_BlobId50MB)->Unit(benchmark::kMillisecond);

// 16 bytes is the salt length that crypto_pwhash reads; it takes a bare pointer and no length, so
// a shorter vector would be read past its end.
const std::vector<std::uint8_t> kSalt(16, 7);
constexpr std::string_view kPassword = "correct horse battery staple";

void BM_DerivePasswordKeysDefault(benchmark::State& state) {
    for (auto _ : state) {
        auto keys = cloud::derive_password_keys(cloud::as_bytes(kPassword), kSalt, cloud::kDefaultKdfParams);
        benchmark::DoNotOptimize(keys.auth_key.data());
    }
}
BENCHMARK(BM_DerivePasswordKeysDefault)->Unit(benchmark::kMillisecond);

void BM_SodiumArgon2idDefault(benchmark::State& state) {
    unsigned char out[32];
    for (auto _ : state) {
        if (crypto_pwhash(out, sizeof out, kPassword.data(), kPassword.size(), kSalt.data(),
                          cloud::kDefaultKdfParams.iterations,
                          static_cast<std::size_t>(cloud::kDefaultKdfParams.memory_kib) * 1024,
                          crypto_pwhash_ALG_ARGON2ID13) != 0) {
            state.SkipWithError("crypto_pwhash failed");
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SodiumArgon2idDefault)->Unit(benchmark::kMillisecond);

}  // namespace
