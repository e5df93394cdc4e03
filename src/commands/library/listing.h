#pragma once
// The library list: one summary per book folder of the library root, in the
// order the user gave the shelf. Every call scans the disk again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_manifest.h"
#include "records/library.h"

namespace orvik::library {

// Uploaded covers above this size are re-encoded into "cover.jpg".
inline constexpr std::uint64_t kCoverShrinkThreshold = 300'000;

// Body of `list_projects`. Sample books are left out; folders whose manifest
// does not read are skipped. Books are sorted by `createdAt`, then by the
// stored order; the order file is rewritten (failures ignored) when the
// listed ids differ from it. Throws orvik::Error: the library root's text,
// or the system's text when the root cannot be listed.
std::vector<records::BookSummary> list_projects();

// The word count one scene file adds: its top-level "wordCount" when that is
// an integer of 0 or more written without fraction or exponent (modulo
// 2^32); 0 for anything else, a file that is not one JSON value included.
std::uint32_t scene_file_word_count(std::string_view bytes);

// The sum over the scenes that the manifest's structure names (twice when
// named twice), read from <book folder>/scenes/<id>.json; wraps modulo 2^32.
std::uint32_t book_word_count(const std::filesystem::path& book_folder, const records::BookManifest& manifest);

// Width over height of the picture-book page in "picturebook.json"
// ("/format/widthIn", "/format/heightIn"), when both are positive numbers.
std::optional<double> picture_book_aspect(const std::filesystem::path& book_folder);

// The cover step: an uploaded cover above the threshold is re-encoded into
// "cover.jpg" when that makes it smaller, and the manifest file is pointed at
// it without losing an edit that lands meanwhile; the old cover is removed
// only when it is one of the cover files the program itself writes
// ("cover.png", "cover.jpeg", "cover.webp") and the manifest was rewritten.
// `manifest_bytes` are the bytes `manifest` was read from. Returns the cover
// the summary shows. Never fails.
records::CoverImage refresh_oversized_cover(const std::filesystem::path& book_folder,
                                            const records::BookManifest& manifest,
                                            const std::string& manifest_bytes);

}  // namespace orvik::library
