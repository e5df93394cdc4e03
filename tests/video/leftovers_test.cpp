// Sending the narration sweeps the narration files that killed exports left
// in the temporary folder, once they are an hour old, and nothing else.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/leftovers.h"
#include "base/uuid.h"
#include "commands/video/video_export.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

class NarrationLeftovers : public TempHomeTest {
protected:
    NarrationLeftovers() {
        fs::create_directories(tmp());
        temp_home_.environment().set("TMPDIR", tmp().string());
    }
    ~NarrationLeftovers() override { video::video_encode_cancel(); }
    fs::path tmp() const { return temp_home_.home() / "tmp"; }
    fs::path aged_file(const std::string& name, std::chrono::seconds age) const {
        write_text(tmp() / name, "pcm");
        set_age(tmp() / name, age);
        return tmp() / name;
    }
};

TEST_F(NarrationLeftovers, NewNarrationRemovesOldNarrationFilesOfKilledExportsOnly) {
    const fs::path killed = aged_file("morvane-narration-" + new_uuid_v4() + ".pcm", kTwoHours);
    const fs::path running = aged_file("morvane-narration-" + new_uuid_v4() + ".pcm", kTenMinutes);
    const fs::path other = aged_file("morvane-narration-mine.pcm", kTwoHours);
    const fs::path unrelated = aged_file("notes-" + new_uuid_v4() + ".pcm", kTwoHours);

    video::video_encode_audio(std::string(100, '\0'), "24000");

    EXPECT_FALSE(fs::exists(killed));
    for (const fs::path& kept : {running, other, unrelated}) EXPECT_TRUE(fs::exists(kept)) << kept;
}

// A narration held for more than an hour (an export not yet started) is
// still in use: a sweep, this program's or another's, passes over it.
TEST_F(NarrationLeftovers, ANarrationStillHeldIsNeverSwept) {
    video::video_encode_audio(std::string(100, '\0'), "24000");
    std::vector<fs::path> held;
    for (const auto& entry : fs::directory_iterator(tmp())) held.push_back(entry.path());
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(is_leftover_name(kNarrationFile, held[0].filename().native()));
    set_age(held[0], kTwoHours);

    remove_stale_leftovers(tmp(), kNarrationFile);
    EXPECT_TRUE(fs::exists(held[0]));

    video::video_encode_cancel();
    EXPECT_FALSE(fs::exists(held[0]));
}

}  // namespace
}  // namespace orvik::testing
