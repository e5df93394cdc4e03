#pragma once
// Where a book's folder lies and how a new book folder is named.
#include <filesystem>
#include <string_view>

#include "base/names.h"

namespace orvik::paths {

// <library root>/<folderName>. The name is checked under `rule` before the
// library root is resolved (orvik::Error with the rule's refusal text, or the
// library root's own error). Nothing is created.
std::filesystem::path book_folder(std::string_view folder_name, NameRule rule);

// The first free book folder for the title inside `folder`: "<stem>.orvikproj",
// else "<stem> 2.orvikproj", "<stem> 3.orvikproj" and so on, where the stem is
// project_folder_stem(title). A name is taken when any entry (folder, file or
// link) exists at it. Nothing is created.
std::filesystem::path unique_project_folder(const std::filesystem::path& folder,
                                            std::string_view title);

}  // namespace orvik::paths
