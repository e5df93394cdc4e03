#pragma once
// The credential store that keeps the signed-in account's token and master
// key: one entry per account, named by service "Morvane Cloud" and the
// account's lower-cased e-mail address. The program's store is the Secret
// Service (libsecret); there is no plain-file fallback: without a Secret
// Service nothing is stored and the account is signed out after a restart.
// Tests put an in-memory store in its place.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/secret.h"

namespace orvik::cloud {

inline constexpr std::string_view kCredentialService = "Morvane Cloud";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The entry's secret; none when there is no entry or the store fails.
    virtual std::optional<SecretText> read(std::string_view service, std::string_view account) = 0;
    // Stores or replaces the secret; false when the store refused.
    virtual bool write(std::string_view service, std::string_view account, const SecretText& secret) = 0;
    // Deletes the entry; false when there was none or the store refused.
    virtual bool remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service through libsecret (attributes "service" and "account").
class SecretServiceStore final : public CredentialStore {
public:
    std::optional<SecretText> read(std::string_view service, std::string_view account) override;
    bool write(std::string_view service, std::string_view account, const SecretText& secret) override;
    bool remove(std::string_view service, std::string_view account) override;
};

// Entries in memory, for tests. It can be told to refuse writes.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::optional<SecretText> read(std::string_view service, std::string_view account) override;
    bool write(std::string_view service, std::string_view account, const SecretText& secret) override;
    bool remove(std::string_view service, std::string_view account) override;

    void refuse_writes(bool refuse);
    std::size_t size() const;
    // The stored secret of an account of "Morvane Cloud", for inspection.
    std::optional<std::string> peek(std::string_view account) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, SecretText> entries_;
    bool refuse_writes_ = false;
};

// The process's store: the Secret Service unless replaced. Replacing gives
// the previous one back (tests put it back when they end).
std::shared_ptr<CredentialStore> credential_store();
std::shared_ptr<CredentialStore> replace_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace orvik::cloud
