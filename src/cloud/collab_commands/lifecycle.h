#pragma once
// The commands that start and end a book's sharing on this computer:
// collab_info (local files only, also when signed out), collab_enable,
// collab_leave and collab_join.
#include <string>

#include "app/app.h"
#include "app/cloud_state.h"
#include "records/collab.h"

namespace orvik::dispatch {
class Registry;
}

namespace orvik::collab {

inline constexpr std::string_view kSharedAsFilesText =
    "This book was sent to you as a file, so only its owner can share it online.";

records::CollabInfo collab_info(app::App& app, app::CloudState& state, const std::string& folder_name);
void collab_enable(app::App& app, app::CloudState& state, const std::string& folder_name);
void collab_leave(app::App& app, app::CloudState& state, const std::string& folder_name);
std::string collab_join(app::App& app, app::CloudState& state, const std::string& owner_handle,
                        const std::string& book_id, const std::string& owner_email);

}  // namespace orvik::collab
