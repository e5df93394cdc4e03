#pragma once
// The user dictionary: one list of words for the whole library, kept in
// "dictionary.json" in the library root as a compact JSON array of strings,
// in the order given (duplicates and empty words kept).
#include <string>
#include <vector>

namespace orvik::content {

// The stored words; empty when the file is missing (nothing is made). A file
// that cannot be read, or that is not one array of strings followed only by
// whitespace, is an error (orvik::Error), never an empty list.
std::vector<std::string> read_user_dictionary();

// Replaces the file with the compact array of the words.
void write_user_dictionary(const std::vector<std::string>& words);

}  // namespace orvik::content
