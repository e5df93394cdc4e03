/*
 * Seals guest-link keys for a book's collaboration state, opens them again and builds the link's
 * text. Sealing and opening work only as a pair: both must build the same bound text from the book
 * and token ids and use the same local key from the credential store. A mutex guards that stored
 * key. The sealing side makes it when it is absent, while the reading side only looks it up.
 */
#include "cloud/collab/guest_link_key.h"

#include <mutex>

#include "cloud/api.h"
#include "cloud/credentials.h"
#include "cloud/crypto.h"
#include "records/cloud_crypto.h"
#include "records/error_body.h"

namespace orvik::collab {

namespace {

// The NUL bytes keep the two ids apart: without them "ab" with "c" and "a" with "bc" would give
// the same text. Notes already stored open only while the label, order and separators stay as they
// are.
std::string note_ad(std::string_view collab_id, std::string_view token_id) {
    std::string ad = "guest-link-note";
    ad += '\0';
    ad += collab_id;
    ad += '\0';
    ad += token_id;
    return ad;
}

// The stored local key; none when the store has none or it is not 32 bytes
// of base64.
std::optional<SecretKey> stored_local_key(cloud::CredentialStore& store) {
    std::optional<SecretText> text = store.read(cloud::kCredentialService, kGuestLinkKeyAccount);
    if (!text) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes = crypto::base64_decode(text->view());
    if (!bytes) return std::nullopt;
    std::optional<SecretKey> key;
    // The size must be checked first, because a fixed-size span over a vector of another length is
    // undefined behaviour.
    if (bytes->size() == SecretKey::kSize) key.emplace(std::span<const std::uint8_t, SecretKey::kSize>(*bytes));
    secure_wipe(*bytes);
    return key;
}

// Two links made at once in this process must not each make a key and have
// one replace the other (the first link's note would never open again).
std::mutex local_key_mutex;

SecretKey local_key_made_on_first_use() {
    std::lock_guard lock(local_key_mutex);
    std::shared_ptr<cloud::CredentialStore> store = cloud::credential_store();
    // A stored value that doesn't decode to 32 bytes counts as none here, so a fresh key is
    // written under the same account.
    if (std::optional<SecretKey> key = stored_local_key(*store)) return std::move(*key);
    SecretKey fresh = cloud::random_key();
    const SecretText text(crypto::base64_encode(fresh.span()));
    if (!store->write(cloud::kCredentialService, kGuestLinkKeyAccount, text)) {
        throw BodyError("error", std::string(kNoKeyringText));
    }
    // Read back: what the store keeps is what later reads will see.
    std::optional<SecretKey> kept = stored_local_key(*store);
    if (!kept) throw BodyError("error", std::string(kNoKeyringText));
    return std::move(*kept);
}

}  // namespace

std::string link_key_text(std::span<const std::uint8_t> secret) { return crypto::base64url_encode(secret); }

bool is_plain_link_key(std::string_view text) {
    // 32 bytes are 256 bits at 6 bits a character: 42 characters hold 252, and the 43rd holds the
    // last 4.
    if (text.size() != 43) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

// The key itself is dropped; callers want only the throw.
void require_guest_link_key() { local_key_made_on_first_use(); }

std::string protect_link_key(std::string_view collab_id, std::string_view token_id, const SecretText& key_text) {
    const SecretKey local = local_key_made_on_first_use();
    const std::string ad = note_ad(collab_id, token_id);
    return crypto::base64_encode(cloud::seal(local.span(), key_text.bytes(), cloud::as_bytes(ad)));
}

std::optional<SecretText> read_link_key(std::string_view collab_id, const records::GuestLinkNote& note) {
    // Padded base64 has a length divisible by four, so a sealed note can't pass for a 43-character
    // plain key.
    if (is_plain_link_key(note.secret)) return SecretText(note.secret);
    std::optional<std::vector<std::uint8_t>> sealed = crypto::base64_decode(note.secret);
    if (!sealed) return std::nullopt;
    std::optional<SecretKey> local;
    {
        // Looks the key up without making one, since a fresh key could open no existing note.
        std::lock_guard lock(local_key_mutex);
        local = stored_local_key(*cloud::credential_store());
    }
    if (!local) return std::nullopt;
    try {
        std::vector<std::uint8_t> plain =
            cloud::open_sealed(local->span(), *sealed, cloud::as_bytes(note_ad(collab_id, note.token_id)));
        SecretText text(std::string(plain.begin(), plain.end()));
        secure_wipe(plain);
        return text;
    } catch (const cloud::CryptoError&) {
        return std::nullopt;
    }
}

std::string guest_link_url(std::string_view token_id, std::string_view link_key) {
    std::string url = cloud::cloud_base_url();
    url.append("/g/").append(token_id).append("#").append(link_key);
    return url;
}

}  // namespace orvik::collab
