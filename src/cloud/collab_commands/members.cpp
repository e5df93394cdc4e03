// Inviting a member, the member list and role changes. The service keeps
// the members and decides who may change them; this computer adds only
// what it alone knows (its role, the owner's address, guest-link texts).
#include "cloud/collab_commands/members.h"

#include "base/text.h"
#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/collab/book_key.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/guest_link_key.h"
#include "cloud/crypto.h"
#include "cloud/exchange/book_folders.h"
#include "records/value_members.h"

namespace orvik::collab {

namespace {

// The collection itself is read for the member list and posted to for an invitation; a single
// member lies one segment below it.
std::string shares_path(const CollabState& state) {
    return "/v1/books/" + cloud::cloud_path_segment(state.collab_id) + "/shares";
}

std::string member_path(const CollabState& state, std::string_view member_handle) {
    return shares_path(state) + "/" + cloud::cloud_path_segment(member_handle);
}

// The guest-link text of a listed link whose note this computer holds.
void add_link_url(const CollabState& state, json::Value& link) {
    // A list entry of another form is left as it came, since a url can only be added to an object.
    if (!link.is_object()) return;
    const std::string* token = records::text_member(link, "tokenId");
    const std::string token_id = token ? *token : std::string();
    for (const records::GuestLinkNote& note : state.guest_links) {
        if (note.token_id != token_id) continue;
        // When the stored key can't be read, the link stays in the list without a url.
        if (std::optional<SecretText> key = read_link_key(state.collab_id, note)) {
            link["url"] = collab::guest_link_url(token_id, key->view());
        }
        return;  // the first note of the token decides
    }
}

}  // namespace

// The book key reaches the invited person sealed to their own public key, so the service passes it
// on without receiving it in plain form. The steps build on each other: fetch the book key, look
// up the person's public key, seal, then post the share.
void collab_invite(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                   const std::string& email_text, const std::string& role) {
    const CollabContext context = require_cloud_session(app, cloud);
    // The trimmed address is used for both the lookup and the share, so both name the same person.
    const std::string email(trim_white_space(email_text));
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    const CollabState& state = *book.collab;
    if (state.role != kOwner) throw BodyError("owner_only", std::string(kOwnerOnlyInviteText));

    SharedBookInfo shared = fetch_shared_book_info(context, state);
    // The address is encoded because it stands in a query, where a bare plus sign can be read as a
    // space; encoded it is %2B.
    const json::Value found = cloud::cloud_request(
        cloud::Method::Get, "/v1/users/lookup?email=" + cloud::percent_encode_component(email),
        context.token.view(), std::nullopt);
    const std::string* pub = records::text_member(found, "pub");
    // A reply without "pub" is treated as an empty text, so it meets the same checks as a damaged
    // key.
    const std::vector<std::uint8_t> public_key = cloud::decode_base64_reply(pub ? *pub : std::string());
    // Sealing needs a key of exactly 32 bytes, so 31 or 33 decoded bytes end the command before
    // anything is sealed or posted.
    if (public_key.size() != 32) throw BodyError("error", std::string(kDamagedPublicKeyText));

    const std::vector<std::uint8_t> sealed = cloud::seal_to_public_key(
        public_key, shared.book_key.span(), cloud::as_bytes(cloud::shared_book_key_ad(state.collab_id)));
    // From here on only the sealed copy is needed, so the plain key is gone before the share is
    // sent.
    shared.book_key.wipe();
    cloud::cloud_request(
        cloud::Method::Post, shares_path(state), context.token.view(),
        json::Value::object({{"email", email}, {"role", role}, {"wrappedBK", crypto::base64_encode(sealed)}}));
}

// The owner gets the service's list completed with local knowledge; any other role gets an answer
// made from local state alone.
json::Value collab_people(app::App& app, app::CloudState& cloud, const std::string& folder_name) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    const CollabState& state = *book.collab;
    // No shares request is made for a member. The two lists are present but empty, so the caller
    // finds the same four names whatever the role.
    if (state.role != kOwner) {
        return json::Value::object({{"links", json::Value::array()},
                                    {"ownerEmail", state.owner_email},
                                    {"people", json::Value::array()},
                                    {"role", state.role}});
    }
    json::Value answer = cloud::cloud_request(cloud::Method::Get, shares_path(state), context.token.view(),
                                              std::nullopt);
    // Only objects are the service's form; anything else passes as it came.
    if (!answer.is_null() && !answer.is_object()) return answer;
    // The links are changed in place inside the answer, which is why the pointer and the loop
    // variable are not const.
    if (json::Value* links = answer.find("links"); links && links->is_array()) {
        for (json::Value& link : links->as_array()) add_link_url(state, link);
    }
    // These two come from this computer's state and replace anything the service sent under the
    // same names.
    answer["role"] = state.role;
    answer["ownerEmail"] = state.owner_email;
    return answer;
}

// The local role is not checked; the request goes out and the service decides. Nothing is stored
// here either, so a new role shows when collab_people next asks the service.
void collab_set_role(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                     const std::string& member_handle, const std::string& role) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    cloud::cloud_request(cloud::Method::Patch, member_path(*book.collab, member_handle), context.token.view(),
                         json::Value::object({{"role", role}}));
}

// This removes somebody else by handle, through the member's own path. A member who goes by their
// own choice uses collab_leave, which also deletes the local state; here that state stays
// untouched.
void collab_remove_member(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                          const std::string& member_handle) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    // The member keeps the book key it had: the book is not sealed anew.
    cloud::cloud_request(cloud::Method::Delete, member_path(*book.collab, member_handle), context.token.view(),
                         std::nullopt);
}

}  // namespace orvik::collab
