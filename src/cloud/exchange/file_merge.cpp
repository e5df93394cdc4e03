#include "cloud/exchange/file_merge.h"

#include "base/timestamp.h"
#include "cloud/exchange/setting_aside.h"
#include "cloud/exchange/shared_files.h"
#include "cloud/merge/book_merge.h"
#include "cloud/merge/json_merge.h"
#include "cloud/merge/scene_merge.h"
#include "cloud/merge/text_merge.h"
#include "json/writer.h"

namespace orvik::exchange {

using json::Value;

bool keeps_base_text(std::string_view path, std::string_view bytes) {
    return path.ends_with(".json") || (path.starts_with("manuscript/") && merge::is_text(bytes));
}

std::string kept_out_text(std::string_view path, std::string_view author, std::string_view kept) {
    return std::string(path) + " was changed by both of you; " + std::string(author) +
           "'s version was kept and yours " + std::string(kept) + ".";
}

std::optional<std::string> keep_version_kept_out(const std::filesystem::path& book, const std::string& path,
                                                 std::string_view author, const std::string& mine, bool stays,
                                                 const ListedName& listed) {
    if (is_scene_file(path)) {
        if (stays) save_scene_history_copy(book, path, mine);
        return kept_out_text(path, author, kKeptInHistory);
    }
    std::optional<std::string> kept;
    if (path.find('/') == std::string::npos || (stays && path.starts_with("manuscript/")))
        kept = copy_aside_book_file(book, path, mine, listed);
    // A name with no room left for the mark is cut only by the move.
    if (!kept && path.starts_with("manuscript/")) kept = move_aside_shared_entry(book, path, listed);
    if (!kept) return std::nullopt;
    return kept_out_text(path, author, "is kept as " + *kept);
}

std::string deleted_by_the_others_text(std::string_view path) {
    return std::string(path) + " was deleted by the others; your version is kept in the scene's history.";
}

std::string marks_left_out_text(std::string_view path, OwnVersion own) {
    if (own == OwnVersion::Nothing)
        return "Your changes in " + std::string(path) +
               " couldn't all be kept, as the others changed the same text; your version is kept in the scene's "
               "history.";
    const std::string_view marks = own == OwnVersion::OnlySuggestions ? "suggestions" : "comments";
    return "Your " + std::string(marks) + " in " + std::string(path) +
           " couldn't all be carried over, as the text they marked was changed; your version is kept in the "
           "scene's history.";
}

namespace {

// A merged scene that is neither side's is stamped later than both (now,
// or a second after the later stamp where this clock is behind it), not
// with the later of their stamps: a save carries the stamp of the version
// it was made from, and one made from this computer's version before the
// merge is then told from one made from the merged scene, so that only the
// first is merged with the file again (storage's write_scene).
void stamp_as_new(Value& scene, const Value& mine, const Value& theirs) {
    if (scene == mine || scene == theirs) return;
    const Value* later = scene.find("updatedAt");
    std::string stamp = now_rfc3339();
    if (later && later->is_string() && stamp <= later->as_string()) {
        if (const std::optional<Timestamp> time = parse_rfc3339(later->as_string())) {
            Timestamp next = *time;
            next.seconds += 1;
            next.nanoseconds = 0;
            if (std::string text = format_rfc3339(next); !text.empty()) stamp = std::move(text);
        }
    }
    scene["updatedAt"] = Value(std::move(stamp));
}

}  // namespace

SharedFileMerge merge_shared_file(std::string_view path, const std::string* base, const std::string& mine,
                                  const std::string& theirs, OwnVersion own) {
    const bool scene = is_scene_file(path);
    if (!scene && path != "book.json" && path != "comments.json" && path != "picturebook.json") {
        SharedFileMerge result;
        if (path.starts_with("manuscript/")) result.bytes = merge::merge_text_lines(base, mine, theirs);
        if (!result.bytes) {
            result.warning = std::string(path) + " was changed by both of you; yours was kept.";
            result.replaced_theirs = true;
        }
        return result;
    }
    std::optional<Value> base_value;
    if (base) base_value = parse_or_null(*base);
    const Value* b = base_value ? &*base_value : nullptr;
    const Value m = parse_or_null(mine);
    const Value t = parse_or_null(theirs);
    SharedFileMerge result;
    Value merged;
    if (scene) {
        merge::SceneMergeResult outcome = merge::merge_scene_file(b, m, t);
        if (outcome.conflict && own != OwnVersion::MayKeep) {
            merge::TheirsWithMine taken = merge::merge_scene_keeping_theirs(b, m, t);
            if (taken.mine_left_out) result.warning = marks_left_out_text(path, own);
            stamp_as_new(taken.scene, m, t);
            result.bytes = json::to_compact(taken.scene);
            return result;
        }
        result.conflict = outcome.conflict;
        result.replaced_theirs = outcome.conflict;
        merged = std::move(outcome.scene);
        if (!result.conflict) stamp_as_new(merged, m, t);
    } else {
        // Where both changed one thing, this computer's stands: whoever
        // wrote the others' is to be told.
        merge::LeftOut left_out;
        if (path == "book.json") {
            merged = merge::merge_book_json(b, m, t, left_out);
        } else if (path == "comments.json") {
            merged = merge::merge_comments_file(b, m, t, left_out);
        } else {
            merged = merge::merge_json_value(b, m, t, left_out);
        }
        result.replaced_theirs = left_out.theirs;
    }
    result.bytes = json::to_compact(merged);
    return result;
}

}  // namespace orvik::exchange
