#include "commands/content/dictionary.h"

#include "base/atomic_file.h"
#include "base/paths.h"
#include "commands/content/record_folder.h"
#include "json/writer.h"
#include "records/record_impl.h"

namespace orvik::content {

namespace {

constexpr const char* kDictionaryFile = "dictionary.json";
// The kind the list is read as, and judged as before a write.
constexpr FileKind kDictionaryKind = FileKind::Settings;

bool reads_as_word_list(std::string_view bytes) {
    (void)rec::document_from_bytes<std::vector<std::string>>(bytes);
    return true;
}

}  // namespace

std::vector<std::string> read_user_dictionary() {
    const std::filesystem::path path = library_root() / kDictionaryFile;
    if (!metadata_readable(path)) return {};
    return rec::document_from_bytes<std::vector<std::string>>(read_regular_file(path, kDictionaryKind));
}

void write_user_dictionary(const std::vector<std::string>& words) {
    std::string out;
    rec::append_document_compact(out, words);
    const std::filesystem::path path = library_root() / kDictionaryFile;
    // A damaged list fails to read; it is kept beside it before it is replaced.
    storage::keep_damaged_file(path, kDictionaryKind, &reads_as_word_list);
    write_file_atomic(path, out);
}

}  // namespace orvik::content
