#include "commands/content/dictionary.h"

#include "base/atomic_file.h"
#include "base/paths.h"
#include "commands/content/record_folder.h"
#include "json/writer.h"
#include "records/record_impl.h"

namespace orvik::content {

namespace {
constexpr const char* kDictionaryFile = "dictionary.json";
}

std::vector<std::string> read_user_dictionary() {
    const std::filesystem::path path = library_root() / kDictionaryFile;
    if (!metadata_readable(path)) return {};
    return rec::document_from_bytes<std::vector<std::string>>(read_regular_file(path));
}

void write_user_dictionary(const std::vector<std::string>& words) {
    std::string out;
    rec::append_document_compact(out, words);
    write_file_atomic(library_root() / kDictionaryFile, out);
}

}  // namespace orvik::content
