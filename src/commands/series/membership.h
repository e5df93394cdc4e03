#pragma once
// Putting a book into a series, changing what it shares, moving it to another
// series or taking it out. While a kind ("characters", "lore", "research")
// is shared its records live in the series' folder; when sharing ends the
// series' records are copied back into the book. The manifest is written
// once every copy is whole and synced, and the book's own folders of newly
// shared kinds go aside only after it: wherever the work stops, the book
// shows either its own folder or a series folder that holds every record.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/paths/book_paths.h"
#include "records/series.h"

namespace orvik::series {

// Copies the files (of the library below `root`) into `destination` (made
// first: inside its book, or with its parents in a series), skipping any
// whose name is taken there; never replaces a file. Each copy is synced and
// put at its name whole, so a stop part-way never leaves a part of a file
// under a record's name. Nothing is read through a link (a file that is one
// is left out) nor written into a destination a link takes out of the
// library ("Invalid project path"). Returns how many ".json" records were
// copied, and appends to `duplicate_names` the name key of each copied
// record that matches a record already in the destination before the copy.
// Throws orvik::Error with the system's text; files copied before a failure
// stay.
std::uint32_t copy_kind_files(const std::filesystem::path& root, const std::vector<std::filesystem::path>& files,
                              const paths::DocumentFolder& destination, std::vector<std::string>& duplicate_names);

// The work of `set_book_series` below a resolved library root. No request
// means: leave the series.
records::SeriesUpdateResult apply_book_series(const std::filesystem::path& root, std::string_view folder_name,
                                              const std::optional<records::SeriesRequest>& request);

// Runs once a join's or leave's records are copied, before the manifest is
// written (tests save a record there). Gives back the hook it replaces;
// none by default.
using RecordsCopiedHook = std::function<void()>;
RecordsCopiedHook set_records_copied_hook(RecordsCopiedHook hook);

// Body of `set_book_series`. Throws orvik::Error: "Invalid project path",
// "Couldn't read this book", "Choose a series, or give a new one a name.",
// the library root's or the system's text.
records::SeriesUpdateResult set_book_series(std::string_view folder_name,
                                            const std::optional<records::SeriesRequest>& request);

}  // namespace orvik::series
