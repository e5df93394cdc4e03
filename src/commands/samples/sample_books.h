#pragma once
// The three sample books: the tutorial book, the map sample and the
// picture-book sample. Each lives under a fixed folder name in the library
// root, is marked `isSample` (so the library listing leaves it out), and is
// built by its command the first time it is asked for. The manifest is
// written last: while it is there (and, for the picture book, its
// "picturebook.json"), the command returns the folder name and writes
// nothing, whatever the user changed in the book. A build that stopped half
// way is built again, with new identifiers, beside what it left.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/beat_card.h"

namespace orvik::samples {

inline constexpr std::string_view kTutorialFolder = "Morvane Tutorial Sample.orvikproj";
inline constexpr std::string_view kMapSampleFolder = "Morvane Map Sample.orvikproj";
inline constexpr std::string_view kPictureBookFolder = "Morvane Picture Book Sample.orvikproj";

//! Command bodies; each returns its folder name. Throws orvik::Error with the
//! library root's, a writer's or the system's text; what was written before
//! a failure stays.
std::string ensure_sample_project();
std::string ensure_map_sample_project();
std::string ensure_children_sample_project();

//! A card of the tutorial's freeform board: {"id": card_ids[index], "kind",
//! "tagIds", "text", "x", "y"}, `kind` left out when none.
json::Value sample_freeform_card(const std::vector<std::string>& card_ids, std::size_t index, std::string_view text,
                                 std::uint32_t x, std::uint32_t y, std::optional<std::string_view> kind,
                                 const std::vector<std::string>& tag_ids);

//! A link between two cards, with a new id, "direction" "forward" and
//! "label" only when one is given.
json::Value sample_freeform_link(const std::vector<std::string>& card_ids, std::size_t from, std::size_t to,
                                 std::optional<std::string_view> label);

//! A beat of the tutorial's board, made at `created_at`, with a new id.
records::BeatCard sample_beat_card(std::string_view title, std::string_view summary, std::string_view column_id,
                                   std::int32_t board_order, std::int32_t timeline_order,
                                   std::vector<std::string> tags, std::string_view created_at);

//! The picture-book sample's "picturebook.json", byte for byte: ASCII, CR LF
//! line ends, one-space indent, keys in ascending order, no final line end.
std::string picture_book_document();

}  // namespace orvik::samples
