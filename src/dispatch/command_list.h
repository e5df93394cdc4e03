#pragma once
// Every command of the program with its run class: the whole interface that
// the front end may call. The registry holds one row for each command whose
// body exists; its test holds the two against each other.
#include <array>
#include <cstddef>
#include <string_view>

#include "dispatch/registry.h"

namespace orvik::dispatch {

struct CommandListEntry {
    std::string_view name;
    RunClass run_class;
};

inline constexpr std::size_t kCommandCount = 179;
// Command names are 10 to 31 bytes long.
inline constexpr std::size_t kShortestCommandName = 10;
inline constexpr std::size_t kLongestCommandName = 31;

extern const std::array<CommandListEntry, kCommandCount> kCommandList;

// The entry of exactly this name; null when there is none.
const CommandListEntry* find_in_command_list(std::string_view name);

}  // namespace orvik::dispatch
