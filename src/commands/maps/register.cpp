/*
 * Binds the command names for map documents and painted raster layers to the functions that read
 * and write them. Document commands take named text arguments and run as RunClass::Sync, while the
 * raster pair runs as RunClass::Task. A raster write arrives as a raw request, with the picture
 * bytes in the body and the three names in headers; a raster read takes those names as ordinary
 * arguments and answers with raw bytes.
 */
#include "commands/maps/register.h"

#include <optional>
#include <string>
#include <string_view>

#include "commands/maps/map_files.h"
#include "dispatch/registry.h"

namespace orvik::maps {

using dispatch::arg;
using dispatch::RequestHeader;
using dispatch::RunClass;
using std::string;

namespace {

// Both names have the same type, so swapping them would still compile: the read name comes first.
// The handlers run after this function has returned, hence the capture of `document` by value.
void register_document(dispatch::Registry& registry, dispatch::CommandName read_name,
                       dispatch::CommandName write_name, MapDocument document) {
    registry.add(
        write_name, RunClass::Sync,
        [document](const string& folder, const string& entry, const string& map_data) {
            write_map_document(document, folder, entry, map_data);
        },
        arg<string>("folderName"), arg<string>("entryId"), arg<string>("mapData"));
    registry.add(
        read_name, RunClass::Sync,
        [document](const string& folder, const string& entry) { return read_map_document(document, folder, entry); },
        arg<string>("folderName"), arg<string>("entryId"));
}


}  // namespace

void register_map_commands(dispatch::Registry& registry) {
    register_document(registry, "read_map_data", "write_map_data", MapDocument::WorldMap);
    register_document(registry, "read_painted_map", "write_painted_map", MapDocument::PaintedMap);
    registry.add(
        "write_painted_raster", RunClass::Task,
        [](const dispatch::RawRequest& request) {
            // Stays unset when the payload is not raw, which keeps a missing body distinct from an
            // empty one. The view owns nothing and must not outlive `request`.
            std::optional<std::string_view> body;
            if (request.payload.is_raw()) body = request.payload.bytes();
            write_painted_raster(body, RasterHeaders{request.header_bytes("x-folder"),
                                                     request.header_bytes("x-entry"),
                                                     request.header_bytes("x-layer")});
        },
        dispatch::raw_request(
            {{"x-folder", RequestHeader::Required,
              "the book's folder name, as the hexadecimal form of its UTF-8 bytes"},
             {"x-entry", RequestHeader::Required, "the lore entry's id, as the hexadecimal form of its UTF-8 bytes"},
             {"x-layer", RequestHeader::Required, "the layer's name, as the hexadecimal form of its UTF-8 bytes"}}));
    registry.add(
        "read_painted_raster", RunClass::Task,
        [](const string& folder, const string& entry, const string& layer) {
            return dispatch::RawBytes{read_painted_raster(folder, entry, layer)};
        },
        arg<string>("folderName"), arg<string>("entryId"), arg<string>("layer"));
}

}  // namespace orvik::maps
