#pragma once
// OpenSSL's libcrypto, loaded at its first use (base/loaded_library.h): only
// the cloud's key derivation and its blob names use it.
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

namespace orvik {

struct CryptoFunctions {
    decltype(&EVP_PKEY_CTX_new_id) pkey_ctx_new_id = nullptr;
    decltype(&EVP_PKEY_CTX_free) pkey_ctx_free = nullptr;
    decltype(&EVP_PKEY_derive_init) derive_init = nullptr;
    decltype(&EVP_PKEY_CTX_set_hkdf_md) set_hkdf_md = nullptr;
    decltype(&EVP_PKEY_CTX_set1_hkdf_key) set1_hkdf_key = nullptr;
    decltype(&EVP_PKEY_CTX_set1_hkdf_salt) set1_hkdf_salt = nullptr;
    decltype(&EVP_PKEY_CTX_add1_hkdf_info) add1_hkdf_info = nullptr;
    decltype(&EVP_PKEY_derive) derive = nullptr;
    decltype(&EVP_sha256) sha256_md = nullptr;
    decltype(&SHA256) sha256 = nullptr;
};

// Throws orvik::Error when the library or one of its functions is missing.
const CryptoFunctions& libcrypto();

}  // namespace orvik
