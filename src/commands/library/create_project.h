#pragma once
// Making a new, empty book: a free folder named after the title, the folders
// for its kind, a manifest with a generated cover and one chapter holding one
// scene, that scene's file and, for every kind but non-fiction, "lore.md".
#include <string>
#include <string_view>

#include "records/new_book.h"

namespace orvik::library {

// The answer: [manifest, folderName], compact.
using records::CreatedProject;

// Body of `create_project`. Only `bookType` "nonfiction" (exactly) gets the
// non-fiction layout; the text itself is stored unchanged. The manifest has
// no `series` and no `wordGoal`. Throws orvik::Error with the library root's,
// the writer's or the system's text; what was made before a failure stays.
CreatedProject create_project(std::string_view title, std::string_view subtitle, std::string_view author,
                              std::string_view synopsis, std::string_view book_type);

}  // namespace orvik::library
