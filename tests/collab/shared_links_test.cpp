// A shared book whose parts are links to private files: what its owner
// uploads and what a member receives hold nothing that a link leads to.
#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

constexpr const char* kMarker = "PRIVATE-MARKER-4711";

// Every file below the folder that holds the marker in its bytes.
std::vector<std::string> files_holding_marker(const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && read_text(entry.path()).find(kMarker) != std::string::npos) {
            found.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    return found;
}

class SharedBookLinks : public TwoPeopleTest {
protected:
    void SetUp() override {
        sign_up(ann_);
        sign_up(bob_);
        ann_folder_ = create_book(ann_, "Saga");
    }
    // Ann's manuscript, scenes and comments become links to private files.
    void link_parts_to_private_files() {
        const fs::path book = ann_.library() / ann_folder_;
        const fs::path secrets = ann_.home() / "secrets";
        write_text(secrets / "diary.txt", kMarker);
        write_text(secrets / ".ssh" / "id_ed25519", kMarker);
        write_text(ann_.home() / "private-scenes" / (scene_id_ + ".json"),
                   json::to_pretty(scene_file(scene_id_, {kMarker})));
        write_text(ann_.home() / "private.json", std::string("[\"") + kMarker + "\"]");
        fs::remove_all(book / "manuscript");
        fs::create_directory_symlink(secrets, book / "manuscript");
        fs::remove_all(book / "scenes");
        fs::create_directory_symlink(ann_.home() / "private-scenes", book / "scenes");
        fs::remove_all(book / "comments.json");
        fs::create_symlink(ann_.home() / "private.json", book / "comments.json");
    }
    // The blobs on the service that hold the marker once opened.
    std::vector<std::string> uploaded_blobs_holding_marker() {
        const SecretKey key = book_key(ann_);
        const auto book = service_.shared_book(collab_id());
        EXPECT_TRUE(book);
        std::vector<std::string> found;
        if (!book) return found;
        EXPECT_FALSE(book->blobs.empty());
        for (const auto& [id, sealed] : book->blobs) {
            const std::vector<std::uint8_t> plain = cloud::open_blob(key.span(), collab_id(), id, cloud::as_bytes(sealed));
            if (std::string(plain.begin(), plain.end()).find(kMarker) != std::string::npos) found.push_back(id);
        }
        return found;
    }
    std::string ann_folder_;
};

TEST_F(SharedBookLinks, NeitherTheUploadedVersionsNorAMembersCopyHoldWhatALinkLeadsTo) {
    link_parts_to_private_files();
    ok(ann_, "collab_enable", Value::object({{"folderName", ann_folder_}}));
    sync(ann_, ann_folder_);  // the first version
    EXPECT_EQ(uploaded_blobs_holding_marker(), std::vector<std::string>{});

    // A later change goes up through the same set.
    write_text(ann_.home() / "secrets" / "more.txt", std::string(kMarker) + " again");
    write_text(ann_.library() / ann_folder_ / "picturebook.json", "{\"pages\":[]}");
    sync(ann_, ann_folder_);
    EXPECT_EQ(uploaded_blobs_holding_marker(), std::vector<std::string>{});

    share_with(ann_, bob_, "editor");
    const std::string bob_folder = join(ann_, bob_);
    ASSERT_FALSE(bob_folder.empty());
    EXPECT_EQ(files_holding_marker(bob_.home()), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(bob_.library() / bob_folder / "picturebook.json"));
}

}  // namespace
}  // namespace orvik::testing
