// The registry against the full list of commands: every registered row must
// be a listed command with its run class; listed commands without a row yet
// are skipped, one test each.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "dispatch/command_list.h"
#include "dispatch/registry.h"

using namespace orvik::dispatch;

namespace orvik::dispatch {
void PrintTo(const CommandListEntry& e, std::ostream* os) { *os << e.name << " (" << run_class_name(e.run_class) << ")"; }
}  // namespace orvik::dispatch

namespace {

const Registry& program_registry() {
    static const Registry registry = [] {
        Registry r;
        orvik::app::register_all_commands(r);
        return r;
    }();
    return registry;
}

}  // namespace

TEST(CommandList, HoldsEveryCommandOnce) {
    std::set<std::string_view> names;
    std::size_t tasks = 0, blocking = 0;
    for (const auto& e : kCommandList) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        EXPECT_GE(e.name.size(), kShortestCommandName) << e.name;
        EXPECT_LE(e.name.size(), kLongestCommandName) << e.name;
        for (char c : e.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << e.name;
        if (e.run_class != RunClass::Sync) ++tasks;
        if (e.run_class == RunClass::TaskBlocking) ++blocking;
    }
    EXPECT_EQ(names.size(), 179u);
    EXPECT_EQ(tasks, 57u);
    EXPECT_EQ(blocking, 12u);
}

TEST(CommandRegistry, HasNoRowOutsideTheList) {
    for (const CommandRow* row : program_registry().rows()) {
        const CommandListEntry* entry = find_in_command_list(row->name);
        EXPECT_NE(entry, nullptr) << "registered but not a command of the program: " << row->name;
    }
}

class RegisteredCommand : public ::testing::TestWithParam<CommandListEntry> {};

TEST_P(RegisteredCommand, HasItsRunClass) {
    const CommandListEntry& entry = GetParam();
    const CommandRow* row = program_registry().find(entry.name);
    if (!row) GTEST_SKIP() << entry.name << " has no row yet (" << run_class_name(entry.run_class) << ")";
    EXPECT_EQ(run_class_name(row->run_class), run_class_name(entry.run_class)) << entry.name;
    EXPECT_EQ(row->error_form, error_form_of(entry.name));
    std::string args;
    for (const auto& a : row->args) args += (args.empty() ? "" : ", ") + a.key;
    RecordProperty("run_class", std::string(run_class_name(row->run_class)));
    std::cout << "[ row      ] " << entry.name << " (" << run_class_name(row->run_class) << "): " << args << "\n";
}

INSTANTIATE_TEST_SUITE_P(All, RegisteredCommand, ::testing::ValuesIn(kCommandList),
                         [](const ::testing::TestParamInfo<CommandListEntry>& info) {
                             return std::string(info.param.name);
                         });
