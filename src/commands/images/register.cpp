/*
 * Ties the picture and cover functions to the command names under which the dispatch registry
 * offers them. Each row lists the arguments in the order of the function's parameters; since many
 * are strings, two swapped rows of text would still compile and only go wrong when called. The
 * arguments are declared as owning strings and byte vectors, while the functions take views of
 * them.
 */
#include "commands/images/register.h"

#include <cstdint>
#include <string>
#include <vector>

#include "commands/images/project_images.h"
#include "dispatch/registry.h"

namespace orvik::images {

using dispatch::arg;
using dispatch::RunClass;
using std::string;
using ByteList = std::vector<std::uint8_t>;

void register_image_commands(dispatch::Registry& registry) {
    // `extension` is listed although import_cover_bytes ignores it, because the row has to match
    // the function's parameters.
    registry.add("import_cover_bytes", RunClass::Sync, &import_cover_bytes, arg<string>("folderName"),
                 arg<string>("extension"), arg<ByteList>("bytes"));
    registry.add("import_manuscript_image_bytes", RunClass::Sync, &import_manuscript_image_bytes,
                 arg<string>("folderName"), arg<string>("extension"), arg<ByteList>("bytes"));
    registry.add("read_project_image", RunClass::Sync, &read_project_image, arg<string>("folderName"),
                 arg<string>("fileName"));
    // The kinds come from the list that cover_project_path tests too, so the two cannot drift
    // apart.
    registry.add("write_cover_project", RunClass::Sync, &write_cover_project, arg<string>("folderName"),
                 arg<string>("kind").one_of(kCoverProjectKinds), arg<string>("json"));
    registry.add("read_cover_project", RunClass::Sync, &read_cover_project, arg<string>("folderName"),
                 arg<string>("kind").one_of(kCoverProjectKinds));
    registry.add("write_lore_snapshot", RunClass::Sync, &write_lore_snapshot, arg<string>("folderName"),
                 arg<string>("entryId"), arg<ByteList>("bytes"));
    registry.add("import_lore_image_bytes", RunClass::Sync, &import_lore_image_bytes, arg<string>("folderName"),
                 arg<string>("entryId"), arg<string>("extension"), arg<ByteList>("bytes"));
    registry.add("import_character_image_bytes", RunClass::Sync, &import_character_image_bytes,
                 arg<string>("folderName"), arg<string>("characterId"), arg<string>("extension"),
                 arg<ByteList>("bytes"));
    registry.add("import_character_portrait_bytes", RunClass::Sync, &import_character_portrait_bytes,
                 arg<string>("folderName"), arg<string>("characterId"), arg<string>("extension"),
                 arg<ByteList>("bytes"));
}

}  // namespace orvik::images
