#include "commands/images/register.h"

#include <cstdint>
#include <string>
#include <vector>

#include "commands/images/project_images.h"
#include "dispatch/registry.h"

namespace orvik::images {

using app::App;
using dispatch::app_handle;
using dispatch::arg;
using dispatch::RunClass;
using std::string;
using ByteList = std::vector<std::uint8_t>;

void register_image_commands(dispatch::Registry& registry) {
    registry.add(
        "import_cover_bytes", RunClass::Sync,
        [](App&, const string& folder, const string& extension, const ByteList& bytes) {
            return import_cover_bytes(folder, extension, bytes);
        },
        app_handle(), arg<string>("folderName"), arg<string>("extension"), arg<ByteList>("bytes"));
    registry.add(
        "import_manuscript_image_bytes", RunClass::Sync,
        [](App&, const string& folder, const string& extension, const ByteList& bytes) {
            return import_manuscript_image_bytes(folder, extension, bytes);
        },
        app_handle(), arg<string>("folderName"), arg<string>("extension"), arg<ByteList>("bytes"));
    registry.add(
        "read_project_image", RunClass::Sync,
        [](App&, const string& folder, const string& file) { return read_project_image(folder, file); },
        app_handle(), arg<string>("folderName"), arg<string>("fileName"));
    registry.add(
        "write_cover_project", RunClass::Sync,
        [](App&, const string& folder, const string& kind, const string& json) {
            write_cover_project(folder, kind, json);
        },
        app_handle(), arg<string>("folderName"), arg<string>("kind").one_of(kCoverProjectKinds), arg<string>("json"));
    registry.add(
        "read_cover_project", RunClass::Sync,
        [](App&, const string& folder, const string& kind) { return read_cover_project(folder, kind); },
        app_handle(), arg<string>("folderName"), arg<string>("kind").one_of(kCoverProjectKinds));
    registry.add(
        "write_lore_snapshot", RunClass::Sync,
        [](App&, const string& folder, const string& entry, const ByteList& bytes) {
            return write_lore_snapshot(folder, entry, bytes);
        },
        app_handle(), arg<string>("folderName"), arg<string>("entryId"), arg<ByteList>("bytes"));
    registry.add(
        "import_lore_image_bytes", RunClass::Sync,
        [](App&, const string& folder, const string& entry, const string& extension, const ByteList& bytes) {
            return import_lore_image_bytes(folder, entry, extension, bytes);
        },
        app_handle(), arg<string>("folderName"), arg<string>("entryId"), arg<string>("extension"),
        arg<ByteList>("bytes"));
    registry.add(
        "import_character_image_bytes", RunClass::Sync,
        [](App&, const string& folder, const string& character, const string& extension, const ByteList& bytes) {
            return import_character_image_bytes(folder, character, extension, bytes);
        },
        app_handle(), arg<string>("folderName"), arg<string>("characterId"), arg<string>("extension"),
        arg<ByteList>("bytes"));
    registry.add(
        "import_character_portrait_bytes", RunClass::Sync,
        [](App&, const string& folder, const string& character, const string& extension, const ByteList& bytes) {
            return import_character_portrait_bytes(folder, character, extension, bytes);
        },
        app_handle(), arg<string>("folderName"), arg<string>("characterId"), arg<string>("extension"),
        arg<ByteList>("bytes"));
}

}  // namespace orvik::images
