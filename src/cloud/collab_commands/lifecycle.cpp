/*
 * Tells how a book is shared, and starts or ends its online sharing on this computer. The sign of
 * online sharing is the book's state file in the application folder: enabling writes it after the
 * service has registered the book, leaving deletes it, and the info query only reads it. Enabling
 * and leaving hold the book's lock while they change that file. Sharing by exchanged files is a
 * second, separate kind, which the info query reports and which can stand in the way of enabling.
 */
#include "cloud/collab_commands/lifecycle.h"

#include "base/paths.h"
#include "cloud/api.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/joining.h"
#include "cloud/crypto.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/fail.h"
#include "dispatch/args.h"
#include "dispatch/registry.h"
#include "records/cloud_crypto.h"

namespace orvik::collab {

namespace fs = std::filesystem;

records::CollabInfo collab_info(app::App& app, app::CloudState& state, const std::string& folder_name) {
    const fs::path app_folder = application_folder();
    exchange::ExchangeDirs dirs;
    bool signed_in = true;
    // A session is wanted here only for its library folder. When none can be had, the default
    // library root takes its place, so the query still works signed out.
    try {
        CollabContext context = require_cloud_session(app, state);
        dirs = exchange::ExchangeDirs{context.library, app_folder};
    } catch (const Error&) {
        signed_in = false;
        dirs = exchange::ExchangeDirs{library_root(), app_folder};
    }
    records::CollabInfo info;
    exchange::OpenedBook book;
    try {
        book = exchange::open_book_folder(dirs, folder_name);
    } catch (const Error&) {
        // Signed in, a folder that can't be opened is an error for the caller. Signed out, it
        // gives the default record, whose shared flag this function never set.
        if (signed_in) throw;
        return info;
    }
    // Online sharing is looked at first and wins: a book that also has a file exchange is reported
    // as "cloud".
    if (book.collab) {
        info.shared = true;
        info.role = book.collab->role;
        info.is_owner = book.collab->role == kOwner;
        info.owner_email = book.collab->owner_email;
        info.last_synced_at = book.collab->last_synced_at;
        info.mode = "cloud";
        return info;
    }
    // For a file exchange the partner's name fills the owner_email field, and last_synced_at keeps
    // its default.
    if (auto exchange_role = exchange::exchange_role_for_book(app_folder, book.book_id)) {
        info.shared = true;
        info.role = exchange_role->role;
        info.is_owner = exchange_role->is_owner;
        info.owner_email = exchange_role->partner_name;
        info.mode = "file";
    }
    return info;
}

// Calling this for a book that is already shared online does nothing and is no error.
void collab_enable(app::App& app, app::CloudState& state, const std::string& folder_name) {
    const CollabContext context = require_cloud_session(app, state);
    const exchange::OpenedBook opened = exchange::open_book_folder(context.dirs(), folder_name);
    if (opened.collab) return;
    // One exchange in which this side is not the owner is enough to refuse. A book its owner has
    // merely sent out as files passes.
    for (const auto& exchange_state : exchange::list_exchanges(context.app_folder, opened.book_id)) {
        if (exchange_state.role != kOwner) fail("shared_as_files", kSharedAsFilesText);
    }
    CollabState collab;
    collab.book_id = opened.book_id;
    collab.collab_id = service_id_for(opened.book_id);
    // Only the handle is ever stored, never the token; checked before
    // anything is registered.
    collab.owner_handle = owner_handle_of(context.token.view());
    collab.role = std::string(kOwner);

    BookLock lock = lock_book(context.app_folder, collab.book_id);
    // The first check ran before the lock was held. Without this second one, two calls at once
    // could both register the book, and the later would replace the state of the earlier.
    if (read_collab_state(context.app_folder, collab.book_id)) return;  // enabled meanwhile

    std::string wrapped;
    {
        // The plain book key exists only in this block. What leaves it is sealed under the
        // account's master key, with the collab id as associated data.
        SecretKey book_key = cloud::random_key();
        wrapped = crypto::base64_encode(cloud::seal(context.master_key.span(), book_key.span(),
                                                    cloud::as_bytes(cloud::book_key_ad(collab.collab_id))));
    }
    cloud::cloud_request(cloud::Method::Post, "/v1/books", context.token.view(),
                         json::Value::object({{"bookId", collab.collab_id}, {"wrappedBK", wrapped}}));
    const json::Value me = cloud::cloud_get("/v1/me", context.token.view());
    const json::Value* email = me.find("email");
    // A missing or non-text address leaves owner_email empty and doesn't stop the sharing.
    collab.owner_email = email && email->is_string() ? email->as_string() : std::string();
    // The state is written last, so a registration that throws leaves the book unshared on this
    // computer.
    write_collab_state(context, collab);
}

void collab_leave(app::App& app, app::CloudState& state, const std::string& folder_name) {
    const CollabContext context = require_cloud_session(app, state);
    const exchange::OpenedBook opened = exchange::open_shared_book(context.dirs(), folder_name);
    BookLock lock = lock_book(context.app_folder, opened.collab->book_id);
    const CollabState& collab = *opened.collab;
    // A member's access is given up at the service before the local state goes, so a failed
    // request leaves the book shared here and leaving can be tried again. For the owner nothing is
    // sent: only this computer's state is deleted.
    if (collab.role != kOwner) {
        cloud::cloud_request(cloud::Method::Delete, shared_book_path(collab), context.token.view(), std::nullopt);
    }
    // A state file that is already gone is what leaving wants; any other
    // failure to delete it is reported, as the book would still be shared.
    delete_collab_state(context.app_folder, collab.book_id);
}

// Unlike accept_invitation, this sends no acceptance first; it goes straight to the join and drops
// the progress counts.
std::string collab_join(app::App& app, app::CloudState& state, const std::string& owner_handle,
                        const std::string& book_id, const std::string& owner_email) {
    const CollabContext context = require_cloud_session(app, state);
    return join_shared_book(context, owner_handle, book_id, owner_email, [](std::uint64_t, std::uint64_t) {});
}

}  // namespace orvik::collab
