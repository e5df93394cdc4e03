/*
 * Recovers a shared book's key and fetches the list of its versions, either separately or side by
 * side. The role in the service's info answer decides how the key is opened: directly with the
 * master key, or by way of the account's private key. load_shared_book_key runs both fetches at
 * once and stores each outcome as a value or an ErrorBody, so its caller has to check both
 * variants. The remaining functions read answers leniently, replacing missing members with
 * defaults.
 */
#include "cloud/collab/book_key.h"

#include <future>

#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/collab/versions.h"
#include "cloud/crypto.h"

namespace orvik::collab {

namespace {

// A missing member, one of another type and an empty text all come out as "". Callers that must
// tell them apart look the member up again.
std::string text_or_empty(const json::Value& value, std::string_view key) {
    const json::Value* member = value.is_object() ? value.find(key) : nullptr;
    return member && member->is_string() ? member->as_string() : std::string();
}

// Runs a step and keeps its failure as an ErrorBody; nothing escapes.
template <class T, class F>
std::variant<T, records::ErrorBody> captured(F&& step) {
    try {
        return step();
    } catch (const BodyError& e) {
        // Keeps the code and extra of a BodyError, which the general handler below would reduce to
        // its text.
        return e.body();
    } catch (const std::exception& e) {
        return records::ErrorBody{"error", e.what(), nullptr};
    }
}

}  // namespace

SharedBookInfo fetch_shared_book_info(const CollabContext& context, const CollabState& state) {
    json::Value info = cloud::cloud_get(shared_book_path(state) + "/info", context.token.view());
    const std::vector<std::uint8_t> wrapped = cloud::decode_base64_reply(text_or_empty(info, "wrappedBK"));
    SharedBookInfo result;
    // Any role but the owner's, a missing one included, takes the member path and costs a second
    // request.
    if (text_or_empty(info, "role") == kOwner) {
        result.book_key =
            cloud::unwrap_key(context.master_key.span(), wrapped, cloud::as_bytes(cloud::book_key_ad(state.collab_id)));
    } else {
        const json::Value me = cloud::cloud_get("/v1/me", context.token.view());
        const std::vector<std::uint8_t> wrapped_priv = cloud::decode_base64_reply(text_or_empty(me, "wrappedPriv"));
        SecretKey private_key =
            cloud::unwrap_key(context.master_key.span(), wrapped_priv, cloud::as_bytes(cloud::kAccountPrivAd));
        std::vector<std::uint8_t> plain = cloud::open_sealed_box(
            private_key.span(), wrapped, cloud::as_bytes(cloud::shared_book_key_ad(state.collab_id)));
        // Wiped before the length check, so that the throw below can't skip it.
        private_key.wipe();
        // The fixed-size span below reads exactly kSize bytes, so a shorter plaintext would be
        // read past its end.
        if (plain.size() != SecretKey::kSize) {
            secure_wipe(plain);
            throw BodyError("error", std::string(kDamagedShareText));
        }
        result.book_key = SecretKey(std::span<const std::uint8_t, SecretKey::kSize>(plain.data(), SecretKey::kSize));
        secure_wipe(plain);
    }
    result.info = std::move(info);
    return result;
}

json::Value list_shared_versions(const CollabContext& context, const CollabState& state) {
    std::string path = shared_book_path(state) + "/snapshots";
    if (state.last_snapshot) {
        if (!is_version_id(*state.last_snapshot)) throw BodyError("error", std::string(kBadVersionIdText));
        path += "?after=" + cloud::cloud_path_segment(*state.last_snapshot);
    }
    try {
        return cloud::cloud_get(path, context.token.view());
    } catch (const BodyError& e) {
        // Only this code is translated. The bare throw passes on the original exception with its
        // type, so a NotHeld stays a NotHeld.
        if (e.body().code == "base_gone") throw BodyError("too_old", std::string(kTooOldText));
        throw;
    }
}

LoadedBook load_shared_book_key(const CollabContext& context, const CollabState& state) {
    // The async policy forces a separate thread; the default one may put the work off until get(),
    // making the requests sequential. Capturing by reference is fine because get() waits before
    // this function returns.
    auto versions = std::async(std::launch::async, [&] {
        return captured<json::Value>([&] { return list_shared_versions(context, state); });
    });
    LoadedBook loaded{captured<SharedBookInfo>([&] { return fetch_shared_book_info(context, state); }),
                      json::Value()};
    loaded.versions = versions.get();
    return loaded;
}

std::vector<SharedVersionEntry> read_version_list(const json::Value& answer) {
    std::vector<SharedVersionEntry> entries;
    const json::Value* list = answer.is_object() ? answer.find("snapshots") : nullptr;
    if (!list || !list->is_array()) return entries;
    for (const json::Value& item : list->as_array()) {
        SharedVersionEntry entry{text_or_empty(item, "id"), text_or_empty(item, "authorRole"),
                                 text_or_empty(item, "authorName")};
        // Looks again because entry already holds "" for a missing role: an empty text sent by the
        // service stays empty, and only a non-text becomes "viewer".
        const json::Value* role = item.find("authorRole");
        if (!role || !role->is_string()) entry.author_role = std::string(kViewer);
        const json::Value* name = item.find("authorName");
        if (!name || !name->is_string()) entry.author_name = kUnnamedAuthor;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string info_role(const json::Value& info) {
    const json::Value* role = info.is_object() ? info.find("role") : nullptr;
    return role && role->is_string() ? role->as_string() : std::string(kViewer);
}

}  // namespace orvik::collab
