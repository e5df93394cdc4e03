#include "commands/content/research.h"

#include <string>

#include "base/atomic_file.h"
#include "base/timestamp.h"
#include "commands/content/record_folder.h"

namespace orvik::content {

using records::ResearchEntry;

namespace {

constexpr std::string_view kResearchKind = "research";

DocumentFolder research_folder(std::string_view folder_name) {
    return book_shared_kind_folder(folder_name, kResearchKind);
}

}  // namespace

std::vector<ResearchEntry> list_research_entries(std::string_view folder_name) {
    const DocumentFolder folder = research_folder(folder_name);
    return read_record_folder<ResearchEntry>(
        folder.path, [](const std::string& bytes) { return rec::from_bytes<ResearchEntry>(bytes); });
}

void write_research_entry(std::string_view folder_name, ResearchEntry entry) {
    check_book_folder_name(folder_name);
    check_record_id(entry.id);
    entry.updated_at = now_rfc3339();
    const DocumentFolder folder = research_folder(folder_name);
    create_document_folder(folder);
    write_file_atomic(record_file(folder.path, entry.id), rec::to_pretty(entry));
}

void delete_research_entry(std::string_view folder_name, std::string_view entry_id) {
    check_book_folder_name(folder_name);
    check_record_id(entry_id);
    remove_file(record_file(research_folder(folder_name).path, entry_id));
}

}  // namespace orvik::content
