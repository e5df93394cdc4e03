#pragma once
// The outline a book starts with: a non-fiction book plan of headings,
// prompts and placeholders that the author overwrites. Built anew on every
// call; never cached, never written by itself.
#include "json/value.h"

namespace orvik::storage {

// The document tree: a "doc" root with 31 nodes.
json::Value build_nonfiction_outline();

}  // namespace orvik::storage
