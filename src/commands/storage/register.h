#pragma once
// The command rows of the book content storage: scenes and their history,
// the manifest, the outline, the book documents, the custom templates, the
// export files and the series listing.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::storage {

void register_storage_commands(dispatch::Registry& registry);

}  // namespace orvik::storage
