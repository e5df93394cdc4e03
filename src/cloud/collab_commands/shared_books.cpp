// The books other people share with this account, and this computer's
// copies of books that are no longer shared with it. Such a copy goes to the
// library's trash when the author deletes it: the service's word alone never
// deletes a book for good.
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/text.h"
#include "cloud/api.h"
#include "cloud/collab_commands/members.h"
#include "cloud/exchange/book_folders.h"
#include "commands/library/trash.h"
#include "records/value_members.h"

namespace orvik::collab {

namespace fs = std::filesystem;

namespace {

struct RemovedBook {
    std::string folder_name;
    std::string title;
};

// The books of GET /v1/shared that still reach this account; none when the
// service can't say.
std::optional<std::set<std::string>> still_shared_ids(const CollabContext& context) {
    json::Value answer;
    try {
        answer = cloud::cloud_request(cloud::Method::Get, "/v1/shared", context.token.view(), std::nullopt);
    } catch (const Error&) {
        return std::nullopt;
    }
    const json::Value* books = answer.find("books");
    if (!books || !books->is_array()) return std::nullopt;
    std::set<std::string> ids;
    for (const json::Value& b : books->as_array()) {
        if (const std::string* id = records::text_member(b, "bookId")) ids.insert(*id);
    }
    return ids;
}

// Joined copies (not the owner's) whose shared book the service no longer
// lists for this account, in the order of the library's names. Never fails.
std::vector<RemovedBook> find_removed_books(const CollabContext& context) {
    std::vector<RemovedBook> removed;
    const std::optional<std::set<std::string>> shared = still_shared_ids(context);
    if (!shared) return removed;
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(context.library, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        try {
            const json::Value manifest = exchange::read_book_manifest_value(entry);
            const std::string* id = records::text_member(manifest, "id");
            if (!id) continue;
            const std::optional<CollabState> state = read_collab_state(context.app_folder, *id);
            if (!state || state->role == kOwner || shared->count(state->collab_id)) continue;
            const std::string* title = records::text_member(manifest, "title");
            removed.push_back({utf8_lossy(entry.filename().native()), title ? *title : std::string("Untitled")});
        } catch (const Error&) {
        }
    }
    return removed;
}

}  // namespace

json::Value collab_shared_books(app::App& app, app::CloudState& cloud) {
    const CollabContext context = require_cloud_session(app, cloud);
    json::Value answer = cloud::cloud_request(cloud::Method::Get, "/v1/shared", context.token.view(), std::nullopt);
    json::Value* books = answer.find("books");
    if (!books || !books->is_array()) return answer;
    for (json::Value& book : books->as_array()) {
        if (!book.is_null() && !book.is_object()) continue;
        const std::string* service_id = records::text_member(book, "bookId");
        std::string book_id;
        if (service_id && service_id->size() >= 7 && service_id->starts_with("collab-")) {
            book_id = service_id->substr(7);
        }
        book["onThisComputer"] = read_collab_state(context.app_folder, book_id).has_value();
    }
    return answer;
}

std::vector<std::vector<std::string>> collab_removed_books(app::App& app, app::CloudState& cloud) {
    const CollabContext context = require_cloud_session(app, cloud);
    std::vector<std::vector<std::string>> list;
    for (RemovedBook& b : find_removed_books(context)) list.push_back({std::move(b.folder_name), std::move(b.title)});
    return list;
}

void collab_delete_removed(app::App& app, app::CloudState& cloud, const std::string& folder_name) {
    const CollabContext context = require_cloud_session(app, cloud);
    const exchange::OpenedBook book = exchange::open_book_folder(context.dirs(), folder_name);
    if (!book.collab) throw BodyError("not_shared", std::string(kNotASharedOneText));
    if (book.collab->role == kOwner) throw BodyError("still_shared", std::string(kStillSharedText));
    const std::vector<RemovedBook> removed = find_removed_books(context);
    const bool listed = std::any_of(removed.begin(), removed.end(),
                                    [&](const RemovedBook& b) { return b.folder_name == folder_name; });
    if (!listed) throw BodyError("still_shared", std::string(kStillSharedText));
    library::delete_project(folder_name);
    try {
        delete_collab_state(context.app_folder, book.book_id);
    } catch (const Error&) {
    }
}

}  // namespace orvik::collab
