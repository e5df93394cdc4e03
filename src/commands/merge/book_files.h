#pragma once
// One source book of a merge held in memory, and the identifiers in it: the
// book's files read into a set, the identifiers that would clash with those
// of the books merged before it found and replaced by new ones, and its files
// placed into the merged book's set, two JSON documents on one path merged.
//
// Everything here is pure but for the reading of the book folder; nothing is
// written to disk.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "commands/merge/no_link_folder.h"
#include "json/value.h"
#include "records/book_manifest.h"

namespace orvik::merge {

// Relative path ("scenes/<id>.json", with "/" between parts) to the bytes.
using FileSet = std::map<std::string, std::string>;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using IdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// Old identifier to its new one.
using IdRemap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

//! Reads the book folder into `files`: every file of it and of its sub-folders
//! except, at the top, the manifest, the book matter, the history, covers,
//! left-overs of series moves (".before-series"), backup copies (".bak"),
//! hidden entries and the three kind folders. Links are never followed (a
//! link is left out wherever it stands), and the atomic writer's leftover
//! temporary files (".<name>.tmp-<uuid>") are left out at every level.
//! Throws orvik::Error: the system's text when a folder cannot be listed,
//! "Couldn't read <path>: <text>" when a file cannot be read.
void collect_book_files(const NoLinkFolder& book, FileSet& files);

//! Adds the book's characters, lore and research files, each as
//! "<kind>/<name>": the regular files directly in its own kind folder, then
//! those of its series' kind folder (when the manifest shares the kind and
//! its series id passes the series-id check) whose names the own folder does
//! not have, or has only as an empty file. Missing or unlistable folders give nothing. Throws orvik::Error
//! "Couldn't read <path>: <text>" for a file that cannot be read.
void collect_kind_files(const NoLinkFolder& root, const NoLinkFolder& book, const records::BookManifest& manifest,
                        FileSet& files);

//! Adds every identifier in the text (36 bytes: hexadecimal digits of either
//! case with "-" at 8, 13, 18 and 23) to `ids`, scanning once from the left
//! and continuing after each one found. "x0123...": found inside longer runs.
void collect_uuids_in_text(std::string_view text, IdSet& ids);

//! The identifiers of the book that get new ones: those already used by an
//! earlier book, unless they occur only in files identical to ones already
//! placed (shared records). Chapter and scene ids get new ones on any clash.
IdRemap plan_id_remap(const IdSet& book_ids, const IdSet& used_ids, const IdSet& structure_ids,
                      const IdSet& shared_ids);

//! Adds the book's identifiers to the used ones, each in its new form where
//! it got one.
void record_used_ids(const IdSet& book_ids, const IdRemap& remap, IdSet& used_ids);

//! The text with every identifier of the remap replaced by its new one, in one
//! pass over the text (identifiers found as collect_uuids_in_text finds them;
//! the exact spelling only, so an upper-case copy of a lower-case id stays).
std::string replace_ids_in_text(std::string_view text, const IdRemap& remap);

//! Merges `incoming` into `target`: objects member by member, arrays element
//! by element matched by their "id" text (or their whole compact text when
//! they have none), unmatched elements appended; for other pairs a null
//! target takes the incoming value and any other target stays.
void merge_json_into(json::Value& target, json::Value incoming);

//! Places one file (identifiers already replaced) into the merged set: stored
//! when the path is new, kept when the bytes are the same, replaced when the
//! stored file is empty, and otherwise the two JSON documents merged (the
//! stored file stays when either is not JSON).
void place_file(FileSet& merged, const std::string& path, std::string bytes);

}  // namespace orvik::merge
