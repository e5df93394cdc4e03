/*
 * Binds the OpenSSL functions by name into one table shared by all callers, and hands it out only
 * when every one was found.
 */
#include "base/libcrypto.h"

#include "base/error.h"
#include "base/loaded_library.h"

namespace orvik {

const CryptoFunctions& libcrypto() {
    // Built once, even when several threads call at the same time; if the lambda throws, nothing
    // is stored and the next call tries again.
    static const CryptoFunctions loaded = [] {
        void* library = load_library("libcrypto.so.3");
        CryptoFunctions found;
        // A null library needs no check of its own: the first bind_function then fails and &&
        // skips the rest.
        const bool complete = bind_function(library, found.pkey_ctx_new_id, "EVP_PKEY_CTX_new_id") &&
                              bind_function(library, found.pkey_ctx_free, "EVP_PKEY_CTX_free") &&
                              bind_function(library, found.derive_init, "EVP_PKEY_derive_init") &&
                              bind_function(library, found.set_hkdf_md, "EVP_PKEY_CTX_set_hkdf_md") &&
                              bind_function(library, found.set1_hkdf_key, "EVP_PKEY_CTX_set1_hkdf_key") &&
                              bind_function(library, found.set1_hkdf_salt, "EVP_PKEY_CTX_set1_hkdf_salt") &&
                              bind_function(library, found.add1_hkdf_info, "EVP_PKEY_CTX_add1_hkdf_info") &&
                              bind_function(library, found.derive, "EVP_PKEY_derive") &&
                              bind_function(library, found.sha256_md, "EVP_sha256") &&
                              bind_function(library, found.sha256, "SHA256");
        if (!complete) throw Error("The cryptography library could not be started.");
        return found;
    }();
    return loaded;
}

}  // namespace orvik
