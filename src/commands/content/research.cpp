/*
 * Lists, writes and deletes a book's research entries by handing each call to one shared
 * BookRecordKind, which does the checks, the locking and the file work.
 */
#include "commands/content/research.h"

#include "commands/content/record_folder.h"

namespace orvik::content {

using records::ResearchEntry;

namespace {

DocumentFolder research_folder(std::string_view folder_name) {
    return book_shared_kind_folder(folder_name, "research");
}

constexpr BookRecordKind<ResearchEntry> kResearch{research_folder};

}  // namespace

std::vector<ResearchEntry> list_research_entries(std::string_view folder_name) {
    return kResearch.list(folder_name);
}

void write_research_entry(std::string_view folder_name, ResearchEntry entry) {
    kResearch.write(folder_name, std::move(entry));
}

void delete_research_entry(std::string_view folder_name, std::string_view entry_id) {
    // The folder it answers is not needed: no side files are removed with an entry.
    kResearch.remove(folder_name, entry_id);
}

}  // namespace orvik::content
