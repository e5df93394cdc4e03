// The shared-book endpoints of the test service: registering a shared book
// (POST /v1/books with a "collab-" id; a new registration replaces the
// owner's wrapped key), and under /v1/shared/<ownerHandle>/books/<collabId>:
// DELETE (a member leaves; the owner ends the share), /info, /snapshots
// (list with ?after=, one version, add a version: refused "behind" unless
// its parentId is the head, "missing_blobs" unless every blob is stored,
// "forbidden" for viewers), /blobs/check, /blobs/<id> (PUT, GET). Only the
// owner and members reach a book; anyone else gets 404 "no_book".
#include <httplib.h>

#include <regex>

#include "base/timestamp.h"
#include "support/cloud_service/cloud_service.h"

namespace orvik::testing {

namespace {

// Answers requests on shared books from in-memory records and gives tests helpers to seed or bend
// those records. Both sides work on shared_books_ under mutex_, the helpers touching it directly,
// without the role, parent or blob checks a request has to pass. A request goes through
// collab_endpoint in a fixed order: path match, account, lock, registration, then the book and the
// caller's role, and last the branch for the rest of the path. A client that saves a version with
// blobs has to PUT them first, then POST the record naming the current head as parent.
const std::regex kSharedPath(R"(/v1/shared/([^/]+)/books/([^/]+)(/.*)?)");
const std::regex kSharedBlobPath(R"(/blobs/([^/]+))");
const std::regex kVersionPath(R"(/snapshots/([^/]+))");

// The value of "after=" in the target's query, as sent.
std::optional<std::string> after_value(const std::string& target) {
    const std::size_t query = target.find('?');
    if (query == std::string::npos) return std::nullopt;
    const std::string q = target.substr(query + 1);
    std::size_t at = 0;
    // The bound includes q.size() so that an empty last pair after a trailing "&" is still read;
    // after the last pair, at becomes q.size() + 1 and the loop ends.
    while (at <= q.size()) {
        std::size_t end = q.find('&', at);
        if (end == std::string::npos) end = q.size();
        const std::string pair = q.substr(at, end - at);
        if (pair.starts_with("after=")) return pair.substr(6);
        at = end + 1;
    }
    return std::nullopt;
}

// The head is whichever record was appended last, so the order of versions is the history. With no
// versions it is nullopt, which the save branch compares with a missing parentId.
std::optional<std::string> head_of(const TestSharedBook& book) {
    if (book.versions.empty()) return std::nullopt;
    return text_of(book.versions.back(), "snapshotId");
}

}  // namespace

// Returns a copy made under the lock, so a test can read it while requests run, but has to call
// again to see later changes.
std::optional<TestSharedBook> CloudTestService::shared_book(const std::string& collab_id) const {
    std::lock_guard lock(mutex_);
    auto it = shared_books_.find(collab_id);
    if (it == shared_books_.end()) return std::nullopt;
    return it->second;
}

// An empty string means the account has no handle yet; looking does not create one.
std::string CloudTestService::handle_of(const std::string& email) const {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(email);
    return it == handles_.end() ? std::string() : it->second;
}

// Makes the member directly, with no invitation. An unknown collab_id creates a book without an
// owner, which the first account to register that id can then take over. An existing share of the
// same email is replaced.
void CloudTestService::add_share(const std::string& collab_id, const std::string& email, TestShare share) {
    std::lock_guard lock(mutex_);
    shared_books_[collab_id].members[email] = std::move(share);
}

// Appends a version as if the author had saved it, so it becomes the head whatever its parentId
// says. The role is worked out from the book as it stands now; an author who is neither owner nor
// member is recorded as "viewer". A record that isn't an object is kept as it is, without the
// author and time stamps.
void CloudTestService::add_shared_version(const std::string& collab_id, const std::string& author_email,
                                          json::Value record, std::map<std::string, std::string> blobs) {
    std::lock_guard lock(mutex_);
    TestSharedBook& book = shared_books_[collab_id];
    for (auto& [id, bytes] : blobs) book.blobs[id] = std::move(bytes);
    const auto member = book.members.find(author_email);
    const std::string role = author_email == book.owner ? "owner" : member != book.members.end() ? member->second.role : "viewer";
    if (record.is_object()) {
        record.as_object()["authorRole"] = json::Value(role);
        record.as_object()["authorEmail"] = json::Value(author_email);
        record.as_object()["createdAt"] = json::Value(now_unix_millis());
    }
    book.versions.push_back(std::move(record));
}

void CloudTestService::set_shared_blob(const std::string& collab_id, const std::string& blob_id, std::string bytes) {
    std::lock_guard lock(mutex_);
    shared_books_[collab_id].blobs[blob_id] = std::move(bytes);
}

void CloudTestService::set_info_override(const std::string& collab_id, json::Value members) {
    std::lock_guard lock(mutex_);
    info_overrides_[collab_id] = std::move(members);
}

// The version stays in the history and can still be fetched or be the head; what changes is that
// listing with it as "after" answers 410.
void CloudTestService::forget_version(const std::string& collab_id, const std::string& version_id) {
    std::lock_guard lock(mutex_);
    shared_books_[collab_id].forgotten.insert(version_id);
}

// The change runs in place with mutex_ held, so requests to the shared books wait until it
// returns. False means the book is unknown and the change was not called.
bool CloudTestService::update_shared_book(const std::string& collab_id,
                                          const std::function<void(TestSharedBook&)>& change) {
    std::lock_guard lock(mutex_);
    auto it = shared_books_.find(collab_id);
    if (it == shared_books_.end()) return false;
    change(it->second);
    return true;
}

// Erases the book alone: an info override or the invitations kept under the same id stay, and
// apply again if the id is registered anew.
void CloudTestService::remove_shared_book(const std::string& collab_id) {
    std::lock_guard lock(mutex_);
    shared_books_.erase(collab_id);
}

// False means the path isn't one of these and another handler may try it; true means res is
// filled, errors included. Presence and milestones paths match kSharedPath too and would end in
// the 404 at the bottom, so collab_members_endpoint has to be offered the request first.
bool CloudTestService::collab_endpoint(const RecordedRequest& r, httplib::Response& res) {
    // A POST to /v1/books with another kind of id is not a registration and doesn't match
    // kSharedPath either, so it falls through with false.
    const bool registration = r.method == "POST" && r.path == "/v1/books" &&
                              text_of(r.json(), "bookId").starts_with("collab-");
    std::smatch m;
    if (!registration && !std::regex_match(r.path, m, kSharedPath)) return false;
    const std::optional<std::string> caller = account_of(r);
    if (!caller) {
        answer_error(res, 401, "signed_out", "Your session has ended. Sign in again.");
        return true;
    }
    const json::Value body = r.json();
    std::lock_guard lock(mutex_);

    if (registration) {
        const std::string id = text_of(body, "bookId");
        const json::Value* wrapped = body.find("wrappedBK");
        if (!wrapped || !wrapped->is_string()) {
            answer_error(res, 400, "bad_request", "bookId and wrappedBK are required.");
            return true;
        }
        // Looked up only after the body has been checked, because operator[] creates the book and
        // a bad request must not leave an empty one behind. An empty owner marks a book that is
        // new or was seeded by a helper, and is free to claim.
        TestSharedBook& book = shared_books_[id];
        if (!book.owner.empty() && book.owner != *caller) {
            answer_error(res, 403, "forbidden", "That book belongs to another account.");
            return true;
        }
        // Registering again rewrites just these three fields; members, versions and blobs survive
        // a change of the wrapped key.
        book.owner = *caller;
        // The account needs its handle in handles_ by now: a missing one is stored as empty, and
        // no path can name an empty handle, since the pattern wants at least one character.
        book.owner_handle = handles_[*caller];
        book.wrapped_bk = wrapped->as_string();
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }

    const std::string handle = m[1];
    const std::string collab_id = m[2];
    // For /v1/shared/h1/books/collab-7/blobs/b3 the three parts are "h1", "collab-7" and
    // "/blobs/b3". Without the optional tail the group is unmatched and converts to an empty
    // string, which stands for the book itself.
    const std::string rest = m[3];
    auto it = shared_books_.find(collab_id);
    // Returns true so that each refusal can be a single return. A wrong handle, an unknown book
    // and an outsider get the same answer, so a caller can't tell them apart.
    const auto no_book = [&] {
        answer_error(res, 404, "no_book", "That book isn't shared.");
        return true;
    };
    if (it == shared_books_.end() || it->second.owner_handle != handle) return no_book();
    TestSharedBook& book = it->second;
    const bool owner = book.owner == *caller;
    const auto member = book.members.find(*caller);
    if (!owner && member == book.members.end()) return no_book();
    // For the owner, member is usually end(), so it may be followed only when owner is false. The
    // later branches keep to the same rule.
    const std::string role = owner ? "owner" : member->second.role;
    std::smatch part;

    if (rest.empty() && r.method == "DELETE") {
        if (owner) {
            // This ends the life of the record that book and member refer to, so nothing after it
            // may use them.
            shared_books_.erase(it);
        } else {
            book.members.erase(member);
        }
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (rest == "/info" && r.method == "GET") {
        json::Value info = json::Value::object(
            {{"collabId", collab_id},
             {"ownerHandle", handle},
             {"role", role},
             {"wrappedBK", owner ? book.wrapped_bk : member->second.wrapped_bk}});
        if (auto head = head_of(book)) info.as_object()["head"] = json::Value(*head);
        // Applied last, so a test's values win over the real ones. An override of {"role":
        // "viewer", "head": null} changes the role and drops the head from the answer, while the
        // access checks still use the real role.
        if (auto o = info_overrides_.find(collab_id); o != info_overrides_.end() && o->second.is_object()) {
            for (const auto& [key, value] : o->second.as_object()) {
                if (value.is_null()) {
                    info.as_object().erase(key);
                } else {
                    info.as_object()[key] = value;
                }
            }
        }
        answer_json(res, info);
        return true;
    }
    if (rest == "/snapshots" && r.method == "GET") {
        std::size_t from = 0;
        if (const auto after = after_value(r.target)) {
            bool found = false;
            // With versions s1, s2, s3, "after=s1" matches at 0 and lists from 1, giving s2 and
            // s3; "after=s3" gives an empty list, not an error. If an id occurs twice, the later
            // one counts.
            for (std::size_t i = 0; i < book.versions.size(); ++i) {
                if (text_of(book.versions[i], "snapshotId") == *after) {
                    from = i + 1;
                    found = true;
                }
            }
            if (!found || book.forgotten.contains(*after)) {
                answer_error(res, 410, "base_gone", "That version is no longer kept.");
                return true;
            }
        }
        json::Array list;
        for (std::size_t i = from; i < book.versions.size(); ++i) {
            const json::Value& v = book.versions[i];
            // The list calls the id "id" where the record says "snapshotId". These two keys are
            // present even if the record lacks them, then as null; the four below are left out
            // instead.
            json::Value entry = json::Value::object({{"id", v.find("snapshotId") ? *v.find("snapshotId") : json::Value()},
                                                     {"createdAt", v.find("createdAt") ? *v.find("createdAt") : json::Value()}});
            for (const char* key : {"authorRole", "authorName", "parentId", "totalSize"}) {
                if (const json::Value* member_value = v.find(key)) entry.as_object()[key] = *member_value;
            }
            list.push_back(std::move(entry));
        }
        answer_json(res, json::Value::object({{"snapshots", json::Value(std::move(list))}}));
        return true;
    }
    if (std::regex_match(rest, part, kVersionPath) && r.method == "GET") {
        // Answers the whole stored record, including fields the list leaves out, such as
        // authorEmail.
        for (const json::Value& v : book.versions) {
            if (text_of(v, "snapshotId") == part[1].str()) {
                answer_json(res, v);
                return true;
            }
        }
        answer_error(res, 404, "not_found", "No such version.");
        return true;
    }
    if (rest == "/snapshots" && r.method == "POST") {
        if (role == "viewer") {
            answer_error(res, 403, "forbidden", "Viewers can't save versions.");
            return true;
        }
        const json::Value* parent = body.find("parentId");
        // A missing, null or non-string parentId all count as no parent, which is right only for
        // the first version of a book.
        const std::optional<std::string> parent_id =
            parent && parent->is_string() ? std::optional<std::string>(parent->as_string()) : std::nullopt;
        // If the head is s2, a save built on s1 is refused. The lock is held from here to the
        // push_back, so of two saves made on the same parent one succeeds and the other finds the
        // head moved.
        if (parent_id != head_of(book)) {
            answer_error(res, 409, "behind", "Someone saved a newer version first.");
            return true;
        }
        // A record without a blobIds array passes unchecked; inside an array, an entry that isn't
        // a string counts as missing.
        if (const json::Value* ids = body.find("blobIds"); ids && ids->is_array()) {
            for (const json::Value& id : ids->as_array()) {
                if (!id.is_string() || !book.blobs.contains(id.as_string())) {
                    answer_error(res, 400, "missing_blobs", "A file of that version hasn't been stored.");
                    return true;
                }
            }
        }
        json::Value record = body;
        if (!record.is_object()) {
            answer_error(res, 400, "bad_request", "A version record is an object.");
            return true;
        }
        // Overwrites whatever the client sent under these keys, so author and time come from the
        // service.
        record.as_object()["authorRole"] = json::Value(role);
        record.as_object()["authorEmail"] = json::Value(*caller);
        record.as_object()["createdAt"] = json::Value(now_unix_millis());
        book.versions.push_back(std::move(record));
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (rest == "/blobs/check" && r.method == "POST") {
        json::Array missing;
        const json::Value* ids = body.find("ids");
        // A list of 500 ids is accepted, 501 is refused whole.
        if (!ids || !ids->is_array() || ids->as_array().size() > 500) {
            answer_error(res, 400, "bad_request", "ids: at most 500 blob ids.");
            return true;
        }
        for (const json::Value& id : ids->as_array()) {
            // Missing ids come back in the order asked, and an entry that isn't a string is
            // skipped without a word.
            if (id.is_string() && !book.blobs.contains(id.as_string())) missing.push_back(id);
        }
        answer_json(res, json::Value::object({{"missing", json::Value(std::move(missing))}}));
        return true;
    }
    if (std::regex_match(rest, part, kSharedBlobPath) && (r.method == "PUT" || r.method == "GET")) {
        if (r.method == "PUT") {
            if (role == "viewer") {
                answer_error(res, 403, "forbidden", "Viewers can't store files.");
                return true;
            }
            // A second PUT of the same id replaces the bytes. The blob needs no version that names
            // it, since it is stored before the version is saved.
            book.blobs[part[1]] = r.body;
            answer_json(res, json::Value::object({{"ok", true}}));
            return true;
        }
        auto blob = book.blobs.find(part[1]);
        if (blob == book.blobs.end()) {
            answer_error(res, 404, "not_found", "No such blob.");
            return true;
        }
        res.set_content(blob->second, "application/octet-stream");
        return true;
    }
    // A known path with an unsupported method ends here too, so it answers 404 rather than 405.
    answer_error(res, 404, "not_found", "No such endpoint.");
    return true;
}

}  // namespace orvik::testing
