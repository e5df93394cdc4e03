// The store of exchange states.
#include "cloud/exchange/exchange_state.h"

#include <gtest/gtest.h>

#include "cloud/exchange/shared_files.h"
#include "support/file_helpers.h"
#include "support/golden_files.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace orvik;

namespace {

records::ExchangeState state(const std::string& id, const std::string& book, const std::string& partner,
                             const std::string& role = "owner") {
    records::ExchangeState s;
    s.exchange_id = id;
    s.book_id = book;
    s.role = role;
    s.partner_role = "editor";
    s.partner_name = partner;
    return s;
}

TEST(ExchangeStore, ListsABooksExchangesByPartnerThenId) {
    orvik::testing::TempDir dir;
    const fs::path app = dir.path();
    exchange::write_exchange_state(app, state("b2", "book", "bob"));
    exchange::write_exchange_state(app, state("b1", "book", "bob"));
    exchange::write_exchange_state(app, state("z", "book", "Zoe"));
    exchange::write_exchange_state(app, state("o", "other", "Al"));
    orvik::testing::write_text(app / "exchange" / "junk.json", "{not state");
    fs::create_directories(app / "exchange" / "folder.json");
    std::vector<std::string> ids;
    for (const auto& s : exchange::list_exchanges(app, "book")) ids.push_back(s.exchange_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "b1", "b2"}));  // "Zoe" sorts before "bob"

    auto read = exchange::read_exchange_state(app, "b1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->partner_name, "bob");
    EXPECT_FALSE(exchange::read_exchange_state(app, "../exchange/b1"));
    EXPECT_FALSE(exchange::read_exchange_state(app, "junk"));

    exchange::remove_exchange_state(app, "b1.json");  // refused id: nothing happens
    exchange::remove_exchange_state(app, "junk");     // damaged: left alone
    exchange::remove_exchange_state(app, "missing");
    EXPECT_TRUE(fs::exists(app / "exchange" / "junk.json"));
    exchange::remove_exchange_state(app, "b1");
    EXPECT_FALSE(fs::exists(app / "exchange" / "b1.json"));
}

TEST(ExchangeStore, RoleForBookComesFromTheFirstExchange) {
    orvik::testing::TempDir dir;
    const fs::path app = dir.path();
    EXPECT_FALSE(exchange::exchange_role_for_book(app, "book"));
    exchange::write_exchange_state(app, state("a", "book", "Amy", "owner"));
    exchange::write_exchange_state(app, state("b", "book", "Ben", "editor"));
    auto role = exchange::exchange_role_for_book(app, "book");
    ASSERT_TRUE(role);
    EXPECT_TRUE(role->is_owner);
    EXPECT_FALSE(role->partner_name);
    auto info = exchange::exchange_info_for_book(app, "book");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->find("ownerEmail")->is_null());
    EXPECT_EQ(*info->find("mode"), json::Value("file"));
}

// A state file whose recorded id isn't its own name (copied over, or
// damaged) is no exchange to read by that name: writing it back would
// replace another file, one outside the folder for an id such as "../x".
TEST(ExchangeStore, AStateIsReadOnlyFromItsOwnFile) {
    orvik::testing::TempDir dir;
    const fs::path app = dir.path();
    exchange::write_exchange_state(app, state("a", "book", "Amy"));
    const std::string text = orvik::testing::read_text(app / "exchange" / "a.json");
    for (const std::string name : {"b", "c"}) orvik::testing::write_text(app / "exchange" / (name + ".json"), text);
    orvik::testing::write_text(app / "exchange" / "d.json", rec::to_pretty(state("../outside", "book", "Dan")));
    EXPECT_TRUE(exchange::read_exchange_state(app, "a"));
    for (const std::string name : {"b", "c", "d"}) EXPECT_FALSE(exchange::read_exchange_state(app, name)) << name;
    // What opening a share file of exchange "d" does with its state: read,
    // then written back. Nothing lands outside the folder.
    if (auto read = exchange::read_exchange_state(app, "d")) exchange::write_exchange_state(app, *read);
    EXPECT_FALSE(fs::exists(app / "outside.json"));
}

// A state written before keeps the paths to send again, and only those:
// the sender's change to each (a version, named by its digest, or a
// removal) goes in as its path, and the state is written back byte for
// byte.
TEST(ExchangeStore, PathsToSendAgainReadAndWriteAsStored) {
    const std::string stored = test::golden_file("exchange/stored", "resend_state.json");
    orvik::testing::TempDir dir;
    orvik::testing::write_text(dir.path() / "exchange" / "e1.json", stored);
    const std::optional<records::ExchangeState> state = exchange::read_exchange_state(dir.path(), "e1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->resend, (std::vector<std::string>{"manuscript/gone.txt", "manuscript/notes.txt"}));

    const std::string notes = "Ada's notes";
    EXPECT_EQ(exchange::received_change(&notes), merge::TheirChange(exchange::file_digest(notes)));
    EXPECT_EQ(exchange::received_change(nullptr), merge::TheirChange(merge::Removal{}));
    records::ExchangeState again = *state;
    again.resend.clear();
    exchange::keep_resend(again, {{"manuscript/notes.txt", exchange::received_change(&notes)}});
    exchange::keep_resend(again, {{"manuscript/gone.txt", exchange::received_change(nullptr)},
                                  {"manuscript/notes.txt", exchange::received_change(&notes)}});
    orvik::testing::TempDir other;
    exchange::write_exchange_state(other.path(), again);
    EXPECT_EQ(orvik::testing::read_text(other.path() / "exchange" / "e1.json"), stored);
}

}  // namespace
