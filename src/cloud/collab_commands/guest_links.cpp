// Guest links: the book key sealed under a key derived from a fresh link
// secret goes to the service; the secret itself only into the link text and,
// sealed with this computer's local key, into the book's state.
#include "base/text.h"
#include "cloud/api.h"
#include "cloud/collab/book_key.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/guest_link_key.h"
#include "cloud/collab_commands/members.h"
#include "cloud/crypto.h"
#include "cloud/exchange/book_folders.h"
#include "records/cloud_crypto.h"
#include "records/value_members.h"

namespace orvik::collab {

namespace {

// Both guest-link commands build on this path: creation posts to it, and revocation appends the
// token id as one more segment.
std::string links_path(const CollabState& state) {
    return "/v1/books/" + cloud::cloud_path_segment(state.collab_id) + "/guest-links";
}

// The book's state as it is now, read again under the book's lock so that a
// change another command made meanwhile is kept.
CollabState fresh_state(const CollabContext& context, const CollabState& opened) {
    // Only the book id is taken from the state opened before the lock. If the state file has gone
    // by now, sharing ended in between and the command stops with "not_shared" instead of writing
    // the state back.
    std::optional<CollabState> now = read_collab_state(context.app_folder, opened.book_id);
    if (!now) throw BodyError("not_shared", std::string(kNotSharedText));
    return std::move(*now);
}

}  // namespace

// The note is stored only after the service has answered with a token id, so a refused request
// leaves the book's state as it was. The returned link text joins that token id with the secret,
// which the request itself never carries.
std::string collab_guest_link_create(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                                     const std::string& role, const std::string& label_text, std::uint32_t days) {
    const CollabContext context = require_cloud_session(app, cloud);
    const std::string label(trim_white_space(label_text));
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    if (book.collab->role != kOwner) throw BodyError("owner_only", std::string(kOwnerOnlyLinkText));
    // This stands before the lock and the request, so that if it throws, no link has been made at
    // the service.
    require_guest_link_key();
    const BookLock lock = lock_book(context.app_folder, book.collab->book_id);
    CollabState state = fresh_state(context, *book.collab);

    SharedBookInfo shared = fetch_shared_book_info(context, state);
    SecretKey secret = cloud::random_key();
    std::vector<std::uint8_t> sealed;
    {
        // The derived key lives only in this block; just the sealed bytes outlast it. The
        // associated data ties them to this collab id, so opening them needs the same id again.
        SecretKey guest_key = cloud::guest_invite_key(secret.span());
        sealed = cloud::seal(guest_key.span(), shared.book_key.span(),
                             cloud::as_bytes(cloud::guest_book_key_ad(state.collab_id)));
    }
    // The plain book key has done its work once sealed, and is wiped before the wait for the
    // network.
    shared.book_key.wipe();

    const json::Value answer = cloud::cloud_request(cloud::Method::Post, links_path(state), context.token.view(),
                                                    json::Value::object({{"days", days},
                                                                         {"label", label},
                                                                         {"role", role},
                                                                         {"wrappedBK", crypto::base64_encode(sealed)}}));
    const std::string* token_id = records::text_member(answer, "tokenId");
    // Without a token id neither the note nor the link text can be formed, so the command ends
    // before the state is touched.
    if (token_id == nullptr) throw BodyError("error", std::string(kNoLinkMadeText));
    // The text form must be taken before the raw secret is wiped on the next line. It then serves
    // twice: sealed into the note, and put into the returned link.
    const SecretText key_text(link_key_text(secret.span()));
    secret.wipe();

    records::GuestLinkNote note;
    note.token_id = *token_id;
    // collab_people later reads this back through read_link_key to show the link again, so the
    // note must keep the same token id that is passed here.
    note.secret = protect_link_key(state.collab_id, *token_id, key_text);
    note.role = role;
    note.label = label;
    // An answer without a usable expiry is stored as 0, and the link is still kept.
    note.expires_at = records::i64_member(answer, "expiresAt").value_or(0);
    state.guest_links.push_back(std::move(note));
    write_collab_state(context, state);
    return collab::guest_link_url(*token_id, key_text.view());
}

void collab_guest_link_revoke(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                              const std::string& token_id) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_shared_book(context.dirs(), folder_name);
    const BookLock lock = lock_book(context.app_folder, book.collab->book_id);
    CollabState state = fresh_state(context, *book.collab);
    // The service goes first: if the request throws, the note stays and the link can still be
    // listed with its text.
    cloud::cloud_request(cloud::Method::Delete, links_path(state) + "/" + cloud::cloud_path_segment(token_id),
                         context.token.view(), std::nullopt);
    // A token without a note here simply removes nothing, and the state is written all the same.
    std::erase_if(state.guest_links, [&](const records::GuestLinkNote& n) { return n.token_id == token_id; });
    write_collab_state(context, state);
}

}  // namespace orvik::collab
