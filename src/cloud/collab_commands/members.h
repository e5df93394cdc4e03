#pragma once
// The commands around the people of a shared book and what they see of it:
// inviting a member, the member list with roles, guest links, presence and
// scene locks, the invitations this account received, the books shared with
// it (and copies of books no longer shared), and milestones.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/cloud_state.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/version_folder.h"
#include "json/value.h"
#include "records/collab.h"

namespace orvik::dispatch {
class Registry;
}

namespace orvik::collab {

inline constexpr std::string_view kOwnerOnlyInviteText = "Only the owner of the book can invite people.";
inline constexpr std::string_view kDamagedPublicKeyText = "That person's public key is damaged.";
inline constexpr std::string_view kOwnerOnlyLinkText = "Only the owner of the book can make links.";
inline constexpr std::string_view kNoLinkMadeText = "Morvane Cloud didn't make the link.";
inline constexpr std::string_view kNotASharedOneText = "That book isn't a shared one.";
inline constexpr std::string_view kStillSharedText = "You still have access to that book.";
inline constexpr std::string_view kNothingToNameText = "There is nothing to name yet.";

// ---- members and roles ------------------------------------------------------------
void collab_invite(app::App& app, app::CloudState& cloud, const std::string& folder_name, const std::string& email,
                   const std::string& role);
json::Value collab_people(app::App& app, app::CloudState& cloud, const std::string& folder_name);
void collab_set_role(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                     const std::string& member_handle, const std::string& role);
void collab_remove_member(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                          const std::string& member_handle);

// ---- guest links --------------------------------------------------------------------
std::string collab_guest_link_create(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                                     const std::string& role, const std::string& label, std::uint32_t days);
void collab_guest_link_revoke(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                              const std::string& token_id);

// ---- presence -------------------------------------------------------------------------
records::CollabPresence collab_presence(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                                        const std::optional<std::string>& scene_id, const std::string& name);

// ---- invitations received -------------------------------------------------------------
json::Value collab_invites(app::App& app, app::CloudState& cloud);
void collab_decline(app::App& app, app::CloudState& cloud, const std::string& owner_handle,
                    const std::string& book_id);
// POST /v1/invites/accept, then the join with this reporter; the acceptance
// stays recorded on the service when the join fails. Gives the new folder.
std::string accept_invitation(const CollabContext& context, std::string_view owner_handle,
                              std::string_view book_id, std::string_view owner_email,
                              const ProgressReporter& progress);
std::string collab_accept(app::App& app, app::CloudState& cloud, const std::string& owner_handle,
                          const std::string& book_id, const std::string& owner_email);
// The same, sending "collab-progress" {bookId, done, total} as the book arrives.
std::string collab_accept_with_progress(app::App& app, app::CloudState& cloud, const std::string& owner_handle,
                                        const std::string& book_id, const std::string& owner_email);

// ---- shared and removed books ----------------------------------------------------------
json::Value collab_shared_books(app::App& app, app::CloudState& cloud);
std::vector<std::vector<std::string>> collab_removed_books(app::App& app, app::CloudState& cloud);
void collab_delete_removed(app::App& app, app::CloudState& cloud, const std::string& folder_name);

// ---- milestones ---------------------------------------------------------------------------
std::vector<records::Milestone> collab_milestones(app::App& app, app::CloudState& cloud,
                                                  const std::string& folder_name);
void collab_milestone_delete(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                             const std::string& snapshot_id);
void collab_milestone_create(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                             const std::string& label);
std::string collab_milestone_restore(app::App& app, app::CloudState& cloud, const std::string& folder_name,
                                     const std::string& snapshot_id, const std::string& label);

}  // namespace orvik::collab
