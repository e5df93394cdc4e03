#pragma once
// A book's research entries: one entry per file, "<id>.json" in the book's
// research folder, the series' one ("_series/<id>/research") while the
// book's series shares research, else the book's own "research". Keys that
// the record does not know are kept and written back after its own.
//
// Every command refuses a book folder name or an entry id that is not one
// plain path component ("Invalid project path") before touching a file, and
// throws orvik::Error with the system's, the reader's or the writer's text.
#include <string_view>
#include <vector>

#include "records/research.h"

namespace orvik::content {

// Every entry that reads, in file name order; empty when the folder is
// missing. Damaged files are left out.
std::vector<records::ResearchEntry> list_research_entries(std::string_view folder_name);

// Stores the entry under its id with `updatedAt` set to now. The research
// folder is made when missing, but never the book folder.
void write_research_entry(std::string_view folder_name, records::ResearchEntry entry);

// Removes the entry's file; a missing file is an error.
void delete_research_entry(std::string_view folder_name, std::string_view entry_id);

}  // namespace orvik::content
