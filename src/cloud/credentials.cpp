/*
 * Keeps account secrets either in the Secret Service or in a map in memory, behind one
 * process-wide slot that callers reach through credential_store(). The Secret Service store calls
 * libsecret through function pointers bound at first use, and turns a missing library or a failed
 * call into "no entry" or false instead of an exception. Two kinds of lock are at work:
 * store_mutex guards which store is in the slot, while the memory store's own mutex guards its
 * entries.
 */
#include "cloud/credentials.h"

#include <libsecret/secret.h>

#include "base/loaded_library.h"

namespace orvik::cloud {

namespace {

// libsecret (and GLib under it) is loaded when the store is first used
// (base/loaded_library.h): most runs never touch it. Without it the store
// refuses, as it does without a Secret Service.
struct SecretFunctions {
    // decltype only takes each function's type from the header and doesn't call or link it, so the
    // program starts without libsecret while the calls stay type-checked.
    decltype(&secret_password_lookup_sync) lookup_sync = nullptr;
    decltype(&secret_password_store_sync) store_sync = nullptr;
    decltype(&secret_password_clear_sync) clear_sync = nullptr;
    decltype(&secret_password_free) password_free = nullptr;
    decltype(&g_error_free) error_free = nullptr;
};

constexpr const char* kSecretLibrary = "libsecret-1.so.0";

// Null when the library or one of its functions is missing.
const SecretFunctions* secret_library() {
    // Runs once, even when several threads arrive together. A failure is remembered as well: if
    // the library is missing at first use, it isn't looked for again in this process.
    static const SecretFunctions* const loaded = []() -> const SecretFunctions* {
        void* library = load_library(kSecretLibrary);
        // Static because the returned pointer outlives the lambda.
        static SecretFunctions found;
        // All five functions must be bound; the chain stops at the first that fails, and a partly
        // filled table is never handed out.
        const bool complete = bind_function(library, found.lookup_sync, "secret_password_lookup_sync") &&
                              bind_function(library, found.store_sync, "secret_password_store_sync") &&
                              bind_function(library, found.clear_sync, "secret_password_clear_sync") &&
                              bind_function(library, found.password_free, "secret_password_free") &&
                              bind_function(library, found.error_free, "g_error_free");
        return complete ? &found : nullptr;
    }();
    return loaded;
}

const SecretSchema* schema() {
    // Matched by the attributes alone, so that the entry is found by
    // service and account whatever schema name another client used.
    static const SecretSchema s = {
        "com.pelmo.orvik-author.Cloud",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Errors of the store are dropped: every caller treats them as no entry.
void drop(const SecretFunctions& lib, GError* error) {
    if (error) lib.error_free(error);
}

std::mutex store_mutex;
// Gives the slot by reference without locking, so callers must hold store_mutex. The default store
// is made on the first call.
std::shared_ptr<CredentialStore>& store_slot() {
    static std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
    return store;
}

}  // namespace

std::optional<SecretText> SecretServiceStore::read(std::string_view service, std::string_view account) {
    const SecretFunctions* lib = secret_library();
    if (!lib) return std::nullopt;
    // The C functions need zero-terminated text, which a string_view doesn't promise; these copies
    // must live until the call returns.
    const std::string s(service), a(account);
    GError* error = nullptr;
    // The names and values form a list ended by nullptr, and the names must match those in
    // schema(). The call blocks until the Secret Service has answered.
    gchar* secret = lib->lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
    // Done before the check below, so that the error is freed on both paths.
    drop(*lib, error);
    if (!secret) return std::nullopt;
    SecretText text{std::string(secret)};
    lib->password_free(secret);  // clears the memory before freeing it
    return text;
}

bool SecretServiceStore::write(std::string_view service, std::string_view account, const SecretText& secret) {
    const SecretFunctions* lib = secret_library();
    if (!lib) return false;
    const std::string s(service), a(account);
    // The label is only for people looking at their keyring: service "S" and account "a" give "S
    // (a)". Lookups go by the attributes.
    const std::string label = s + " (" + a + ")";
    GError* error = nullptr;
    const gboolean ok = lib->store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   secret.str().c_str(), nullptr, &error, "service", s.c_str(),
                                                   "account", a.c_str(), nullptr);
    drop(*lib, error);
    return ok;
}

bool SecretServiceStore::remove(std::string_view service, std::string_view account) {
    const SecretFunctions* lib = secret_library();
    if (!lib) return false;
    const std::string s(service), a(account);
    GError* error = nullptr;
    // False both when no entry matched and when the call failed; the caller can't tell which.
    const gboolean ok =
        lib->clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    drop(*lib, error);
    return ok;
}

std::optional<SecretText> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(service), std::string(account)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

bool MemoryCredentialStore::write(std::string_view service, std::string_view account, const SecretText& secret) {
    std::lock_guard lock(mutex_);
    // A refused write leaves an existing entry as it was. Reading and removing don't look at this
    // flag.
    if (refuse_writes_) return false;
    entries_.insert_or_assign({std::string(service), std::string(account)}, secret);
    return true;
}

bool MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    return entries_.erase({std::string(service), std::string(account)}) > 0;
}

void MemoryCredentialStore::refuse_writes(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_writes_ = refuse;
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Looks only under kCredentialService, so an entry written under another service name isn't found
// here.
std::optional<std::string> MemoryCredentialStore::peek(std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(kCredentialService), std::string(account)});
    if (it == entries_.end()) return std::nullopt;
    return it->second.str();
}

// Returns a shared pointer, so a caller can go on using the store it got even if the slot is
// replaced meanwhile.
std::shared_ptr<CredentialStore> credential_store() {
    std::lock_guard lock(store_mutex);
    return store_slot();
}

// Reads and replaces the slot under one lock, so no other thread can slip in a store that would be
// lost between the two steps.
std::shared_ptr<CredentialStore> replace_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(store_mutex);
    auto previous = store_slot();
    store_slot() = std::move(store);
    return previous;
}

}  // namespace orvik::cloud
