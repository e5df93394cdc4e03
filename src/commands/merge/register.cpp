/*
 * Adds merge_projects to the command registry, its three arguments listed in the order the lambda
 * takes them.
 */
#include "commands/merge/register.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/merge/merge_projects.h"
#include "dispatch/registry.h"
#include "records/structure.h"

namespace orvik::merge {

using dispatch::arg;
using dispatch::RunClass;
using std::string;

void register_merge_commands(dispatch::Registry& registry) {
    registry.add(
        "merge_projects", RunClass::Sync,
        [](const string& title, const std::vector<string>& sources, const std::optional<RedrawnChapters>& redrawn) {
            // Without redrawn chapters an empty map is passed, so a children's book can then join
            // only other children's books.
            return merge_projects(title, sources, redrawn.value_or(RedrawnChapters{}));
        },
        arg<string>("title"), arg<std::vector<string>>("sources"), arg<std::optional<RedrawnChapters>>("redrawn"));
}

}  // namespace orvik::merge
