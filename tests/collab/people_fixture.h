#pragma once
// The collaboration world with the people commands as well: an owner who
// shared a book, members who were invited and accepted through the
// commands, and small readers of what the service and the state files hold.
#include <sys/stat.h>

#include "cloud/collab/sync.h"
#include "cloud/collab_commands/members.h"
#include "cloud/collab_commands/register.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/shared_files.h"
#include "collab_fixture.h"
#include "json/reader.h"

namespace orvik::testing {

struct SharedBookFixture {
    std::string folder;     // the owner's book folder
    std::string book_id;
    std::string collab_id;
};

class PeopleTest : public CollabTest {
protected:
    PeopleTest() {
        collab::register_collab_member_commands(harness_.registry());
        collab::register_collab_sync_commands(harness_.registry());
    }

    // A book in the owner's library, shared through collab_enable.
    SharedBookFixture shared_book(const CollabClient& owner, const std::string& id = "harbour-1",
                                  const std::string& title = "Quiet Harbour") {
        as(owner);
        make_book(owner.library(), title + ".orvikproj", id, title,
                  {{"s1", R"({"schemaVersion":1,"id":"s1","title":"Dawn","wordCount":0,"updatedAt":"2024-01-01T00:00:00+00:00","doc":{"type":"doc","content":[]}})"}});
        ok("collab_enable", args({{"folderName", title + ".orvikproj"}}));
        // Its first version, as the owner's first sync would push it.
        const exchange::SharedFileSet files = exchange::collect_shared_files(owner.library() / (title + ".orvikproj"));
        push_files(owner, state_of(owner, id), std::map<std::string, std::string>(files.begin(), files.end()));
        as(owner);
        return {title + ".orvikproj", id, "collab-" + id};
    }

    // The owner invites the member through the command; the member accepts
    // and joins. Gives the member's folder name.
    std::string invite_and_join(const CollabClient& owner, const SharedBookFixture& book, const CollabClient& member,
                                const std::string& role) {
        as(owner);
        ok("collab_invite", args({{"folderName", book.folder}, {"email", member.email}, {"role", role}}));
        as(member);
        const json::Value folder = ok("collab_accept", args({{"ownerHandle", service_.handle_of(owner.email)},
                                                             {"bookId", book.collab_id},
                                                             {"ownerEmail", owner.email}}));
        return folder.is_string() ? folder.as_string() : std::string();
    }

    // The owner's state as the file holds it now.
    collab::CollabState state_of(const CollabClient& c, const std::string& book_id) {
        auto s = collab::read_collab_state(c.app_folder(), book_id);
        EXPECT_TRUE(s) << "no state for " << book_id;
        return s.value_or(collab::CollabState{});
    }

    static std::string state_file_text(const CollabClient& c, const std::string& book_id) {
        return read_text(c.app_folder() / "collab" / (book_id + ".json"));
    }

    // The answer's exact text (records keep their member order).
    std::string raw(const std::string& command, const std::string& args_json) {
        const dispatch::Answer a = call(command, args_json);
        EXPECT_EQ(a.kind, dispatch::AnswerKind::Json) << command << ": " << a.body;
        return a.body;
    }
    std::string head_of(const SharedBookFixture& b) {
        const auto book = service_.shared_book(b.collab_id);
        return book && !book->versions.empty() ? book->versions.back().find("snapshotId")->as_string() : "";
    }

    // A folder name argument.
    static std::string folder_args(const std::string& folder) { return args({{"folderName", folder}}); }

    // The requests whose method and decoded path match.
    std::vector<RecordedRequest> sent(const std::string& method, const std::string& path) {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : service_.requests()) {
            if (r.method == method && r.path == path) out.push_back(r);
        }
        return out;
    }
};

}  // namespace orvik::testing
