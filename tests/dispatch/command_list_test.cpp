// The registry against the full list of commands: every listed command must
// have a row with its run class (one test each), and every registered row
// must be a listed command. The totals are counted from the list, and the
// registry must hold as many of each run class.
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "dispatch/command_list.h"
#include "dispatch/registry.h"

using namespace orvik::dispatch;

namespace orvik::dispatch {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of the
// type it prints; elsewhere a failure would show the entry's raw bytes.
void PrintTo(const CommandListEntry& e, std::ostream* os) { *os << e.name << " (" << run_class_name(e.run_class) << ")"; }
void PrintTo(ErrorForm form, std::ostream* os) { *os << (form == ErrorForm::ErrorBody ? "ErrorBody" : "text"); }
}  // namespace orvik::dispatch

namespace {

// Built on the first call and shared by the tests below. It is handed out as const, so no test can
// add a row that another would then count.
const Registry& program_registry() {
    static const Registry registry = [] {
        Registry r;
        orvik::app::register_all_commands(r);
        return r;
    }();
    return registry;
}

// How many commands of each run class: Sync, Task, TaskBlocking.
struct RunClassTotals {
    std::size_t sync = 0, task = 0, blocking = 0;
    void count(RunClass run_class) {
        switch (run_class) {
            case RunClass::Sync: ++sync; break;
            case RunClass::Task: ++task; break;
            case RunClass::TaskBlocking: ++blocking; break;
        }
    }
    // Compares the three counts member by member, so one EXPECT_EQ covers all run classes and
    // prints both sides through the operator below.
    friend bool operator==(const RunClassTotals&, const RunClassTotals&) = default;
};

std::ostream& operator<<(std::ostream& os, const RunClassTotals& t) {
    return os << t.sync << " sync, " << t.task << " task, " << t.blocking << " task with blocking step";
}

}  // namespace

TEST(CommandList, HoldsEveryCommandOnce) {
    std::set<std::string_view> names;
    for (const auto& e : kCommandList) {
        // The second member of insert's result is false when the name is already in the set, which
        // names the duplicate itself; the size check after the loop would only show that the count
        // is off.
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        EXPECT_GE(e.name.size(), kShortestCommandName) << e.name;
        EXPECT_LE(e.name.size(), kLongestCommandName) << e.name;
        // Spelled-out ranges keep the check independent of the locale and refuse capitals:
        // "read_scene" passes, "read-scene" fails at the hyphen.
        for (char c : e.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << e.name;
    }
    EXPECT_EQ(names.size(), kCommandCount);
}

TEST(CommandRegistry, HoldsAsManyOfEachRunClassAsTheList) {
    RunClassTotals listed, registered;
    for (const auto& e : kCommandList) listed.count(e.run_class);
    for (const CommandRow* row : program_registry().rows()) registered.count(row->run_class);
    // Equal totals do not prove that each command has its own class: two commands with swapped
    // classes still balance. The test per command below catches that.
    EXPECT_EQ(registered, listed);
    EXPECT_EQ(program_registry().size(), kCommandList.size());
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
    // Has to be an ASSERT, since the lines below dereference the row.
    ASSERT_NE(row, nullptr) << entry.name << " is listed but has no row (" << run_class_name(entry.run_class)
                            << "): add it to its folder's register.cpp";
    // Compares the names of the classes, so that a failure prints words instead of enum values.
    EXPECT_EQ(run_class_name(row->run_class), run_class_name(entry.run_class)) << entry.name;
    EXPECT_EQ(row->error_form, entry.error_form) << entry.name;
    std::string args;
    // The separator goes in front of each key but the first: the keys folderName and sceneId give
    // "folderName, sceneId".
    for (const auto& a : row->args) args += (args.empty() ? "" : ", ") + a.key;
    RecordProperty("run_class", std::string(run_class_name(row->run_class)));
    std::cout << "[ row      ] " << entry.name << " (" << run_class_name(row->run_class) << "): " << args << "\n";
}

// The command name becomes the end of the test name. GoogleTest accepts only letters, digits and
// underscores there and wants no name twice, the same rules that HoldsEveryCommandOnce checks on
// the list.
INSTANTIATE_TEST_SUITE_P(All, RegisteredCommand, ::testing::ValuesIn(kCommandList),
                         [](const ::testing::TestParamInfo<CommandListEntry>& info) {
                             return std::string(info.param.name);
                         });
