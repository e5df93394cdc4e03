#pragma once
// Every command of the program with its run class and its error form: the
// whole interface that the front end may call. The registry holds one row
// for each listed command and none other, with the same run class and error
// form; tests/dispatch/command_list_test.cpp holds the two against each other
// (a listed command without a row fails there).
#include <array>
#include <cstddef>
#include <string_view>

#include "dispatch/registry.h"

namespace orvik::dispatch {

struct CommandListEntry {
    std::string_view name;
    RunClass run_class;
    // Written out here rather than derived from the name, so that the test
    // holds the registry's prefix rule (error_form_of) against it.
    ErrorForm error_form;
};

inline constexpr std::size_t kCommandCount = 179;
// Command names are 10 to 31 bytes long.
inline constexpr std::size_t kShortestCommandName = 10;
inline constexpr std::size_t kLongestCommandName = 31;

extern const std::array<CommandListEntry, kCommandCount> kCommandList;

// The entry of exactly this name; null when there is none.
const CommandListEntry* find_in_command_list(std::string_view name);

}  // namespace orvik::dispatch
