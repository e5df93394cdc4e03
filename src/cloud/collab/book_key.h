#pragma once
// The shared book's 32-byte key, recovered afresh by every command from the
// service's info answer: for the owner (the service says "owner") wrapped
// under the master key with "book-key" 0 collabId, for a member sealed to
// the account's public key with "shared-book-key" 0 collabId (the private
// key comes from "/v1/me", wrapped with "account-priv"). Never cached, never
// written anywhere.
#include <string>
#include <variant>
#include <vector>

#include "base/secret.h"
#include "cloud/collab/frame.h"
#include "json/value.h"
#include "records/error_body.h"

namespace orvik::collab {

inline constexpr std::string_view kDamagedShareText = "The book key that was shared with you is damaged.";
inline constexpr std::string_view kTooOldText =
    "Your copy is too far behind to merge. Get a fresh copy of the book from the owner's latest version.";

struct SharedBookInfo {
    SecretKey book_key;
    json::Value info;  // the whole info answer ("role", "wrappedBK", "head", ...)
};

// GET <book path>/info, then (members only) GET /v1/me. Throws BodyError:
// the request's, "error" kUnreadableText for bad base64, "crypto", or
// "error" kDamagedShareText for a member's key of the wrong length.
SharedBookInfo fetch_shared_book_info(const CollabContext& context, const CollabState& state);

// GET <book path>/snapshots, plus "?after=" + lastSnapshot when there is one
// (a value that isn't a version id is refused before sending). The answer
// whole; "base_gone" becomes "too_old" (kTooOldText, extra null).
json::Value list_shared_versions(const CollabContext& context, const CollabState& state);

// Both of the above at the same time; a failure of one leaves the other.
struct LoadedBook {
    std::variant<SharedBookInfo, records::ErrorBody> key;
    std::variant<json::Value, records::ErrorBody> versions;
};
LoadedBook load_shared_book_key(const CollabContext& context, const CollabState& state);

// One entry of a version list: "id" (the empty text when not a text; an id
// that isn't a version id is kept, for its reader to pass over),
// "authorRole" ("viewer" when not a text), "authorName" (kUnnamedAuthor).
inline constexpr std::string_view kUnnamedAuthor = "Someone";
struct SharedVersionEntry {
    std::string id;
    std::string author_role;
    std::string author_name;
};
// The answer's "snapshots" in the order given; a missing or non-array
// member gives none.
std::vector<SharedVersionEntry> read_version_list(const json::Value& answer);

// The role of an info answer: its "role" when a text, else "viewer".
std::string info_role(const json::Value& info);

}  // namespace orvik::collab
