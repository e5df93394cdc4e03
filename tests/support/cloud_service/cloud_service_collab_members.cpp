// The people endpoints of the test service, around the shared books of
// cloud_service_collab.cpp:
//   GET  /v1/users/lookup?email=          {pub, handle} of an account (404 "no_account")
//   /v1/books/<collabId>/shares           POST invite (owner only), GET people and links,
//                                         PATCH / DELETE .../<memberHandle>
//   /v1/books/<collabId>/guest-links      POST (owner only) {tokenId, expiresAt}, DELETE .../<tokenId>
//   GET /v1/invites, POST /v1/invites/decline, POST /v1/invites/accept
//   GET /v1/shared                        the books shared with the caller as a member
//   /v1/shared/<h>/books/<c>/presence     POST {granted, head, locks, role}
//   /v1/shared/<h>/books/<c>/milestones   GET, POST (not viewers), DELETE .../<snapshotId>
#include <httplib.h>
#include <fmt/format.h>

#include <regex>

#include "base/timestamp.h"
#include "support/cloud_service/cloud_service.h"

namespace orvik::testing {

namespace {

// Answers requests about who may use a shared book and what they do in it. A request is first
// sorted into a Kind by its path, then needs a signed-in account, and its branch runs with mutex_
// held. Access itself lives in the members of shared_books_, while pending invitations, guest
// links, presence and milestones live beside it in book_people_ under the same id. An invitation
// carries the role and wrapped key until it is accepted; only then do they become a share, which
// the endpoints of the book itself read.
const std::regex kSharesPath(R"(/v1/books/([^/]+)/shares(/([^/]+))?)");
const std::regex kLinksPath(R"(/v1/books/([^/]+)/guest-links(/([^/]+))?)");
const std::regex kPeoplePath(R"(/v1/shared/([^/]+)/books/([^/]+)/(presence|milestones)(/([^/]+))?)");

// Changes A to Z alone and leaves other bytes, such as those of UTF-8 letters, as they are,
// whatever the locale. Lookups and invitations go through it, so accounts_ has to be keyed by
// lower-case addresses.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The decoded value of "email=" in the target's query.
std::string email_query(const std::string& target) {
    // Finds the parameter only when it comes first in the query, right after "?"; otherwise the
    // result is empty and the lookup ends in "no_account".
    const std::size_t at = target.find("?email=");
    if (at == std::string::npos) return {};
    std::string raw = target.substr(at + 7);
    raw = raw.substr(0, raw.find('&'));
    // The false keeps "+" as a plus sign instead of turning it into a space, since it is valid in
    // an address: "a+b" and "a%2Bb" both give "a+b".
    return httplib::detail::decode_url(raw, false);
}

// The same rule as head_of in the book endpoints: the last version appended, or nullopt for a book
// without any.
std::optional<std::string> shared_head_of(const TestSharedBook& book) {
    if (book.versions.empty()) return std::nullopt;
    return text_of(book.versions.back(), "snapshotId");
}

}  // namespace

// A copy taken under the lock; a book nobody has touched gives an empty record and is not added to
// the map.
TestBookPeople CloudTestService::book_people(const std::string& collab_id) const {
    std::lock_guard lock(mutex_);
    auto it = book_people_.find(collab_id);
    return it == book_people_.end() ? TestBookPeople{} : it->second;
}

// Stores the item as given, with no check of its shape, the book or the version it names, so a
// test can plant entries the POST branch would not produce.
void CloudTestService::add_milestone_item(const std::string& collab_id, json::Value item) {
    std::lock_guard lock(mutex_);
    book_people_[collab_id].milestones.push_back(std::move(item));
}

// Returns false, with res untouched, when no path matches; after that it answers every request
// itself. The three patterns share m, and each branch may read only the groups of the pattern that
// set its kind.
bool CloudTestService::collab_members_endpoint(const RecordedRequest& r, httplib::Response& res) {
    std::smatch m;
    enum class Kind { Lookup, Shares, Links, Invites, Shared, People } kind;
    if (r.method == "GET" && r.path == "/v1/users/lookup") {
        kind = Kind::Lookup;
    } else if (std::regex_match(r.path, m, kSharesPath)) {
        kind = Kind::Shares;
    } else if (std::regex_match(r.path, m, kLinksPath)) {
        kind = Kind::Links;
    } else if (r.path.starts_with("/v1/invites")) {
        // Takes everything that starts this way; the branch below sorts out the exact paths and
        // answers 404 for the rest.
        kind = Kind::Invites;
    } else if (r.method == "GET" && r.path == "/v1/shared") {
        kind = Kind::Shared;
    } else if (std::regex_match(r.path, m, kPeoplePath)) {
        kind = Kind::People;
    } else {
        return false;
    }
    const std::optional<std::string> caller = account_of(r);
    if (!caller) {
        answer_error(res, 401, "signed_out", "Your session has ended. Sign in again.");
        return true;
    }
    const json::Value body = r.json();
    std::lock_guard lock(mutex_);
    const auto ok = [&] {
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    };
    // Gives an account its handle on first need. operator[] inserts the empty entry before the
    // size is read, so the new one counts itself: with two handles known, the third account gets
    // "h3". It writes to handles_, so it may run only under the lock, and even a GET can create
    // handles.
    const auto handle_for = [&](const std::string& email) -> std::string {
        std::string& handle = handles_[email];
        if (handle.empty()) handle = fmt::format("h{}", handles_.size());
        return handle;
    };
    // Searches the map from the value side; an empty result means nobody has the handle, and
    // callers have to test for it.
    const auto email_of_handle = [&](const std::string& handle) -> std::string {
        for (const auto& [email, h] : handles_) {
            if (h == handle) return email;
        }
        return {};
    };

    if (kind == Kind::Lookup) {
        const std::string email = lower_ascii(email_query(r.target));
        auto account = accounts_.find(email);
        if (account == accounts_.end()) {
            answer_error(res, 404, "no_account", "Nobody uses Morvane Cloud with that address.");
            return true;
        }
        json::Value answer = json::Value::object({{"handle", handle_for(email)}});
        // An account whose material has no "pub" is still found, just without that key in the
        // answer.
        if (const json::Value* pub = account->second.material.find("pub")) answer.as_object()["pub"] = *pub;
        answer_json(res, answer);
        return true;
    }

    if (kind == Kind::Shares || kind == Kind::Links) {
        auto it = shared_books_.find(m[1].str());
        // An unknown book gets the same 403 as one owned by somebody else, so a member can't
        // manage people either.
        if (it == shared_books_.end() || it->second.owner != *caller) {
            answer_error(res, 403, "forbidden", "Only the owner can manage the people of a book.");
            return true;
        }
        TestSharedBook& book = it->second;
        // Reached only by the owner of an existing book, so the entry operator[] may create
        // belongs to a real share.
        TestBookPeople& people = book_people_[m[1].str()];
        // For ".../shares/h2" group 2 is "/h2" and group 3 "h2"; without the tail the string is
        // empty, which means the whole list.
        const std::string item = m[3].str();
        if (kind == Kind::Shares && item.empty() && r.method == "POST") {
            const std::string email = lower_ascii(text_of(body, "email"));
            if (!accounts_.count(email)) {
                answer_error(res, 404, "no_account", "Nobody uses Morvane Cloud with that address.");
                return true;
            }
            if (email == book.owner) {
                answer_error(res, 400, "own_book", "You can't invite yourself.");
                return true;
            }
            // Inviting the same address again replaces the pending role and key. It grants nothing
            // yet: a current member keeps the old share until the new invitation is accepted.
            people.invites[email] = TestInvite{text_of(body, "role"), text_of(body, "wrappedBK")};
            return ok();
        }
        if (kind == Kind::Shares && item.empty() && r.method == "GET") {
            json::Array list;
            // Members come first, then open invitations. Somebody who is a member and has been
            // invited again appears in both, with the role each entry holds.
            for (const auto& [email, share] : book.members) {
                list.push_back(json::Value::object(
                    {{"email", email}, {"handle", handle_for(email)}, {"role", share.role}, {"status", "member"}}));
            }
            for (const auto& [email, invite] : people.invites) {
                list.push_back(json::Value::object(
                    {{"email", email}, {"handle", handle_for(email)}, {"role", invite.role}, {"status", "invited"}}));
            }
            json::Array links;
            for (const TestGuestLink& link : people.links) {
                links.push_back(json::Value::object({{"expiresAt", link.expires_at},
                                                     {"label", link.label},
                                                     {"role", link.role},
                                                     {"tokenId", link.token_id}}));
            }
            answer_json(res, json::Value::object(
                                 {{"links", json::Value(std::move(links))}, {"people", json::Value(std::move(list))}}));
            return true;
        }
        if (kind == Kind::Shares && !item.empty() && (r.method == "PATCH" || r.method == "DELETE")) {
            const std::string email = email_of_handle(item);
            auto member = book.members.find(email);
            auto invite = people.invites.find(email);
            // The same person can be in both places, so one of the two is enough here, and the
            // code below has to test each iterator before using it.
            if (email.empty() || (member == book.members.end() && invite == people.invites.end())) {
                answer_error(res, 404, "no_member", "That person isn't in this book.");
                return true;
            }
            if (r.method == "PATCH") {
                const std::string role = text_of(body, "role");
                // The role changes in the share and in the invitation, so accepting later doesn't
                // bring the old role back.
                if (member != book.members.end()) member->second.role = role;
                if (invite != people.invites.end()) invite->second.role = role;
            } else {
                if (member != book.members.end()) book.members.erase(member);
                if (invite != people.invites.end()) people.invites.erase(invite);
                // Drops the person's presence as well; otherwise the scene they held would stay
                // locked for the others.
                people.presence.erase(email);
            }
            return ok();
        }
        if (kind == Kind::Links && item.empty() && r.method == "POST") {
            TestGuestLink link;
            // Incremented before use, so a counter at 4 gives "gl5".
            link.token_id = fmt::format("gl{}", ++counter_);
            link.role = text_of(body, "role");
            link.label = text_of(body, "label");
            link.wrapped_bk = text_of(body, "wrappedBK");
            const json::Value* days = body.find("days");
            // A "days" that is missing or of another kind counts as 0, and the link then expires
            // at the moment it is made.
            link.days = days && days->kind() == json::Kind::U64 ? days->as_u64() : 0;
            // Times are in milliseconds and a day has 86'400'000 of them, so 7 days add
            // 604'800'000. The cast makes the product a 64-bit one.
            link.expires_at = now_unix_millis() + static_cast<std::int64_t>(link.days) * 86'400'000;
            // Stored as a copy, because the answer below still reads link.
            people.links.push_back(link);
            answer_json(res, json::Value::object({{"expiresAt", link.expires_at}, {"tokenId", link.token_id}}));
            return true;
        }
        if (kind == Kind::Links && !item.empty() && r.method == "DELETE") {
            const auto removed = std::erase_if(people.links, [&](const TestGuestLink& l) { return l.token_id == item; });
            if (removed == 0) {
                answer_error(res, 404, "no_link", "That link doesn't exist.");
                return true;
            }
            return ok();
        }
        answer_error(res, 404, "not_found", "No such endpoint.");
        return true;
    }

    if (kind == Kind::Invites) {
        if (r.method == "GET" && r.path == "/v1/invites") {
            json::Array list;
            for (const auto& [collab_id, people] : book_people_) {
                auto invite = people.invites.find(*caller);
                auto book = shared_books_.find(collab_id);
                // Invitations can outlive their book, as ending a share leaves book_people_ alone;
                // those are passed over, and there would be no owner to name.
                if (invite == people.invites.end() || book == shared_books_.end()) continue;
                list.push_back(json::Value::object({{"bookId", collab_id},
                                                    {"ownerEmail", book->second.owner},
                                                    {"ownerHandle", book->second.owner_handle},
                                                    {"role", invite->second.role}}));
            }
            answer_json(res, json::Value::object({{"invites", json::Value(std::move(list))}}));
            return true;
        }
        const bool accept = r.path == "/v1/invites/accept";
        if (r.method != "POST" || (!accept && r.path != "/v1/invites/decline")) {
            answer_error(res, 404, "not_found", "No such endpoint.");
            return true;
        }
        const std::string collab_id = text_of(body, "bookId");
        auto book = shared_books_.find(collab_id);
        auto people = book_people_.find(collab_id);
        // The order matters: each iterator is tested before it is followed. An ended share, a
        // wrong owner handle and an invitation already used all get the same answer.
        if (book == shared_books_.end() || people == book_people_.end() ||
            book->second.owner_handle != text_of(body, "ownerHandle") || !people->second.invites.count(*caller)) {
            answer_error(res, 404, "no_invite", "That invitation isn't open any more.");
            return true;
        }
        // Has to be a copy, since the erase on the next line destroys the original and accepting
        // still needs its role and key.
        const TestInvite invite = people->second.invites.at(*caller);
        // Declining and accepting both use the invitation up, so a second try gets "no_invite".
        people->second.invites.erase(*caller);
        // Replaces an earlier share, so a member who was invited again gets the new role and key
        // here.
        if (accept) book->second.members[*caller] = TestShare{invite.role, invite.wrapped_bk};
        return ok();
    }

    if (kind == Kind::Shared) {
        json::Array list;
        for (const auto& [collab_id, book] : shared_books_) {
            auto member = book.members.find(*caller);
            // Goes by membership alone, so the caller's own books don't appear for being owned.
            if (member == book.members.end()) continue;
            list.push_back(json::Value::object({{"bookId", collab_id},
                                                {"ownerEmail", book.owner},
                                                {"ownerHandle", book.owner_handle},
                                                {"role", member->second.role}}));
        }
        answer_json(res, json::Value::object({{"books", json::Value(std::move(list))}}));
        return true;
    }

    // Presence and milestones: the owner and members only.
    const std::string collab_id = m[2].str();
    auto it = shared_books_.find(collab_id);
    // The same gate as in collab_endpoint, with the same answer for a wrong handle, an unknown
    // book and an outsider.
    if (it == shared_books_.end() || it->second.owner_handle != m[1].str()) {
        answer_error(res, 404, "no_book", "That book isn't shared.");
        return true;
    }
    TestSharedBook& book = it->second;
    const bool owner = book.owner == *caller;
    auto member = book.members.find(*caller);
    if (!owner && member == book.members.end()) {
        answer_error(res, 404, "no_book", "That book isn't shared.");
        return true;
    }
    const std::string role = owner ? "owner" : member->second.role;
    TestBookPeople& people = book_people_[collab_id];
    const std::string what = m[3].str();
    // Group 4 holds the item with its slash, group 5 without it; for a milestone the item is the
    // snapshot id.
    const std::string item = m[5].str();

    if (what == "presence" && item.empty() && r.method == "POST") {
        const json::Value* scene = body.find("sceneId");
        // A request without a sceneId is stored with null, which holds no scene and so lets go of
        // the one held before.
        TestPresence mine{text_of(body, "name"), scene ? *scene : json::Value()};
        bool granted = true;
        json::Array locks;
        for (const auto& [email, p] : people.presence) {
            // Skipping the caller's own entry lets them renew the scene they hold; an entry whose
            // scene id isn't a string locks nothing.
            if (email == *caller || !p.scene_id.is_string()) continue;
            // If Ann holds "s4" and Ben asks for it, Ben is refused. The loop goes on regardless,
            // so that locks lists every scene the others hold, Ann's included.
            if (mine.scene_id.is_string() && p.scene_id == mine.scene_id) granted = false;
            locks.push_back(json::Value::object({{"name", p.name}, {"sceneId", p.scene_id}}));
        }
        // A scene another member holds stays theirs.
        if (!granted) mine.scene_id = json::Value();
        // Replaces the caller's earlier entry even after a refusal, so somebody who held "s2" and
        // failed to get "s4" now holds neither. Entries have no expiry here; they last until
        // replaced or removed.
        people.presence[*caller] = mine;
        json::Value answer = json::Value::object(
            {{"granted", granted}, {"locks", json::Value(std::move(locks))}, {"role", role}});
        // Lets a client that reports its presence notice a newer version without asking for /info.
        if (auto head = shared_head_of(book)) answer.as_object()["head"] = json::Value(*head);
        answer_json(res, answer);
        return true;
    }
    if (what == "milestones" && item.empty() && r.method == "GET") {
        // The inner json::Array makes a copy, so the stored list stays whole.
        answer_json(res, json::Value::object({{"milestones", json::Value(json::Array(people.milestones))}}));
        return true;
    }
    if (what == "milestones" && item.empty() && r.method == "POST") {
        if (role == "viewer") {
            answer_error(res, 403, "forbidden", "Viewers can't name versions.");
            return true;
        }
        // The snapshotId isn't compared with the book's versions, and a version may be named more
        // than once; each POST adds an entry.
        people.milestones.push_back(json::Value::object({{"createdAt", now_unix_millis()},
                                                         {"createdBy", *caller},
                                                         {"label", text_of(body, "label")},
                                                         {"snapshotId", text_of(body, "snapshotId")}}));
        return ok();
    }
    if (what == "milestones" && !item.empty() && r.method == "DELETE") {
        // Removes every milestone of that version, not just one, and a count of 0 is what tells an
        // unknown id from a success.
        const auto removed =
            std::erase_if(people.milestones, [&](const json::Value& v) { return text_of(v, "snapshotId") == item; });
        if (removed == 0) {
            answer_error(res, 404, "no_milestone", "That milestone doesn't exist.");
            return true;
        }
        return ok();
    }
    answer_error(res, 404, "not_found", "No such endpoint.");
    return true;
}

}  // namespace orvik::testing
