#pragma once
// The text side of the sample books: a list of paragraphs as a scene
// document, and the word count the sample scenes carry.
#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"

namespace orvik::samples {

//! The editor document of the paragraphs: {"content":[{"content":[{"text":
//! <paragraph>,"type":"text"}],"type":"paragraph"}, ...],"type":"doc"}, one
//! paragraph node of one text node per paragraph (an empty paragraph keeps a
//! text node with empty text).
json::Value sample_scene_doc(const std::vector<std::string>& paragraphs);

//! The number of maximal runs of characters that are not Unicode White_Space,
//! summed over the paragraphs. count_words({"A - b", "c's d-e"}) == 5.
//! Bytes that are not UTF-8 count as characters that are not white space.
std::uint32_t count_words(const std::vector<std::string>& paragraphs);

}  // namespace orvik::samples
