#include "cloud/exchange/file_merge.h"

#include "cloud/exchange/shared_files.h"
#include "cloud/merge/book_merge.h"
#include "cloud/merge/json_merge.h"
#include "cloud/merge/scene_merge.h"
#include "json/writer.h"

namespace orvik::exchange {

using json::Value;

SharedFileMerge merge_shared_file(std::string_view path, const std::string* base, const std::string& mine,
                                  const std::string& theirs) {
    const bool scene = is_scene_file(path);
    if (!scene && path != "book.json" && path != "comments.json" && path != "picturebook.json") {
        SharedFileMerge kept;
        kept.warning = std::string(path) + " was changed by both of you; yours was kept.";
        return kept;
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
        result.conflict = outcome.conflict;
        merged = std::move(outcome.scene);
    } else if (path == "book.json") {
        merged = merge::merge_book_json(b, m, t);
    } else if (path == "comments.json") {
        merged = merge::merge_comments_file(b, m, t);
    } else {
        merged = merge::merge_json_value(b, m, t);
    }
    result.bytes = json::to_compact(merged);
    return result;
}

}  // namespace orvik::exchange
