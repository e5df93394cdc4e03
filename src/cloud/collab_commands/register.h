#pragma once
// The command rows of collaboration on shared books, in three parts that
// tests may register alone: the lifecycle (lifecycle.h), the people of a book
// and what they see (members.h), and the sync (cloud/collab/sync.h).
namespace orvik::dispatch {
class Registry;
}

namespace orvik::collab {

void register_collab_lifecycle_commands(dispatch::Registry& registry);
void register_collab_member_commands(dispatch::Registry& registry);
void register_collab_sync_commands(dispatch::Registry& registry);

}  // namespace orvik::collab
