/*
 * Ties the storage functions to the command names that callers use. Each row gives a name, a run
 * class, the function or lambda to call, and descriptions of its arguments in the order of the
 * parameters. Most rows point straight at a storage function; lambdas step in where a result must
 * be wrapped, an event sent, or raw bytes handed on. The rows hold no book state of their own, so
 * what lasts between two calls lies in the files.
 */
#include "commands/storage/register.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/storage/book_documents.h"
#include "commands/storage/custom_templates.h"
#include "commands/storage/export_files.h"
#include "commands/storage/manifest_file.h"
#include "commands/storage/outline_file.h"
#include "commands/storage/scene_history.h"
#include "commands/storage/scenes.h"
#include "app/app.h"
#include "dispatch/events.h"
#include "dispatch/registry.h"
#include "json/writer.h"
#include "dispatch/result.h"
#include "records/book_manifest.h"
#include "records/outline.h"
#include "records/scene.h"

namespace orvik::storage {

namespace {

using app::App;
using dispatch::app_handle;
using dispatch::arg;
using dispatch::RequestHeader;
using dispatch::RunClass;
using std::string;

// Adds a read row and a write row for one document kind, so that both names of a pair work on the
// same document. The lambdas capture `document` by value because they run long after this function
// has returned.
void register_json_document(dispatch::Registry& registry, dispatch::CommandName read_name,
                            dispatch::CommandName write_name, BookJsonDocument document) {
    registry.add(
        read_name, RunClass::Sync,
        [document](const string& folder) { return read_book_json_document(document, folder); },
        arg<string>("folderName"));
    // The second argument is a JSON value of any shape; no record type is imposed on it in this
    // row.
    registry.add(
        write_name, RunClass::Sync,
        [document](const string& folder, const json::Value& value) {
            write_book_json_document(document, folder, value);
        },
        arg<string>("folderName"), arg<json::Value>("document"));
}

// The twin of register_json_document for documents that pass through as a string. A reader gets
// the text itself, not a parsed value.
void register_text_document(dispatch::Registry& registry, dispatch::CommandName read_name,
                            dispatch::CommandName write_name, BookTextDocument document) {
    registry.add(
        read_name, RunClass::Sync,
        [document](const string& folder) { return read_book_text_document(document, folder); },
        arg<string>("folderName"));
    // The text arrives under the key "json", whereas the JSON rows use "document". These keys are
    // part of what callers send, so renaming one breaks them.
    registry.add(
        write_name, RunClass::Sync,
        [document](const string& folder, const string& text) { write_book_text_document(document, folder, text); },
        arg<string>("folderName"), arg<string>("json"));
}


}  // namespace

void register_storage_commands(dispatch::Registry& registry) {
    // Scene files.
    registry.add("read_scene", RunClass::Sync, &read_scene, arg<string>("folderName"), arg<string>("sceneId"));
    // app_handle() fills the App& parameter, so the request itself carries just "folderName" and
    // "scene".
    registry.add(
        "write_scene", RunClass::Sync,
        [](App& app, const string& folder, records::SceneFile scene) {
            // Copied before the scene is moved into write_scene, since the event below still needs
            // the id.
            const std::string id = scene.id;
            const SavedScene saved = write_scene(folder, std::move(scene));
            // The answer stays null; what the save took in is told as an event.
            if (saved.merged) {
                // Holds one element or none. A merge without a conflict sends "conflicts" as an
                // empty array, so listeners can count on the key being there.
                json::Array conflicts;
                if (saved.conflict) conflicts.emplace_back(*saved.conflict);
                json::Value merged = json::Value::object(
                    {{"conflicts", json::Value(std::move(conflicts))}, {"folderName", folder}, {"sceneId", id}});
                // Added only when true; a listener has to read a missing "setAside" as false.
                if (saved.set_aside) merged["setAside"] = json::Value(true);
                // Sent after write_scene has returned, so a save that throws sends no event. A
                // plain save without a merge sends none either.
                app.emit(dispatch::kSceneMergedEvent, json::to_compact(merged));
            }
        },
        app_handle(), arg<string>("folderName"), arg<records::SceneFile>("scene"));
    registry.add("create_scene", RunClass::Sync, &create_scene, arg<string>("folderName"), arg<string>("sceneId"));
    registry.add("delete_scene", RunClass::Sync, &delete_scene, arg<string>("folderName"), arg<string>("sceneId"));
    registry.add(
        "read_all_scenes", RunClass::Sync,
        [](const string& folder) {
            // The vector appears only as a type argument: this row builds no list of scenes and
            // passes on what read_all_scenes_json returns.
            return dispatch::CompactJson<std::vector<records::ChapterScene>>{read_all_scenes_json(folder)};
        },
        arg<string>("folderName"));
    registry.add("get_book_word_count", RunClass::Sync, &get_book_word_count, arg<string>("folderName"));

    // Scene history.
    registry.add("snapshot_scene_now", RunClass::Sync, &snapshot_scene_now, arg<string>("folderName"),
                 arg<string>("sceneId"));
    // Newest copy first. A copy that can't be read or parsed is still listed, with a word count of
    // 0.
    registry.add("list_scene_snapshots", RunClass::Sync, &list_scene_snapshots, arg<string>("folderName"),
                 arg<string>("sceneId"));
    // The id is taken as text because the file name is built from it as given: "007" asks for
    // 007.json, not 7.json.
    registry.add("read_scene_snapshot", RunClass::Sync, &read_scene_snapshot, arg<string>("folderName"),
                 arg<string>("sceneId"), arg<string>("snapshotId"));

    // Manifest and outline.
    registry.add("read_manifest", RunClass::Sync, &read_manifest, arg<string>("folderName"));
    // Answers with nothing, though the save sets a new `updatedAt` and may fold in synced details.
    // A caller that needs the stored state has to read the manifest again.
    registry.add("write_manifest", RunClass::Sync, &write_manifest, arg<string>("folderName"),
                 arg<records::BookManifest>("manifest"));
    registry.add("read_outline_document", RunClass::Sync, &read_outline_document, arg<string>("folderName"));
    registry.add("write_outline_document", RunClass::Sync, &write_outline_document, arg<string>("folderName"),
                 arg<records::OutlineDocument>("document"));

    // Book documents.
    register_json_document(registry, "read_picture_book", "write_picture_book", BookJsonDocument::PictureBook);
    register_json_document(registry, "read_relationships", "write_relationships", BookJsonDocument::Relationships);
    register_json_document(registry, "read_freeform", "write_freeform", BookJsonDocument::Freeform);
    register_text_document(registry, "read_book_notes", "write_book_notes", BookTextDocument::Notes);
    register_text_document(registry, "read_book_matter", "write_book_matter", BookTextDocument::Matter);
    register_text_document(registry, "read_book_comments", "write_book_comments", BookTextDocument::Comments);
    register_text_document(registry, "read_audiobook_cast", "write_audiobook_cast",
                           BookTextDocument::AudiobookCast);

    // Library-wide templates.
    registry.add("read_custom_templates", RunClass::Sync, &read_custom_templates);
    // Takes no folder name, unlike the book documents above: one set of templates serves the whole
    // library.
    registry.add("write_custom_templates", RunClass::Sync, &write_custom_templates, arg<json::Value>("document"));

    // Export files.
    registry.add(
        "write_export_file", RunClass::Sync,
        [](const string& path, const std::vector<std::uint8_t>& bytes) {
            // Looks at the same bytes as chars without copying them. The view is good only during
            // this call, while the vector is alive.
            write_export_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        },
        arg<string>("path"), arg<std::vector<std::uint8_t>>("bytes"));
    // Sends one file over several requests. With three chunks, the first carries `x-first: 1`, the
    // second neither flag and the third `x-last: 1`; a file that fits in one chunk carries both.
    // Chunks are appended as they come, so the caller must send them in order.
    registry.add(
        "write_export_chunk", RunClass::Sync,
        [](const dispatch::RawRequest& request) {
            std::optional<std::string_view> body;
            // A payload of another kind leaves `body` unset, which write_export_chunk can tell
            // apart from a raw body of zero length.
            if (request.payload.is_raw()) body = request.payload.bytes();
            write_export_chunk(body, ExportChunkHeaders{request.header_bytes("x-path"),
                                                        request.header_bytes("x-first"),
                                                        request.header_bytes("x-last")});
        },
        dispatch::raw_request(
            {{"x-path", RequestHeader::Required, "the destination path, percent-encoded"},
             {"x-first", RequestHeader::Optional, "`1` on a file's first chunk, which starts the file afresh; "
                                                  "any other chunk is appended"},
             {"x-last", RequestHeader::Optional, "`1` on a file's last chunk, which puts the file in place"}}));
}

}  // namespace orvik::storage
