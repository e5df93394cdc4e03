// The "cloud-progress" event and the backup marks file.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/app.h"
#include "cloud/progress.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

// Checks that a progress report reaches the event sink as compact JSON with its quotes escaped,
// and that backup marks are kept in a JSON file in the application folder. The app is built on a
// recording sink, so a test calls the cloud function and then reads the recorded events or the
// file itself.
class RecordingSink final : public dispatch::EventSink {
public:
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, payload);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

class ProgressTest : public TempHomeTest {
protected:
    std::filesystem::path marks_file() const {
        return temp_home_.application_folder() / "cloud_backup_marks.json";
    }
    RecordingSink sink_;
    // Built from sink_, so it has to stay declared after it.
    app::App app_{sink_};
};

TEST_F(ProgressTest, EmitsTheEventAsItIs) {
    cloud::emit_cloud_progress(app_, "My Book", "Winter \"Tale\"", "uploading", 0, 0);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].first, "cloud-progress");
    EXPECT_EQ(sink_.events[0].second,
              R"({"folderName":"My Book","title":"Winter \"Tale\"","phase":"uploading","done":0,"total":0})");
}

TEST_F(ProgressTest, MarksAreRewrittenWholeAndCompact) {
    EXPECT_TRUE(cloud::read_backup_marks(app_).empty());
    cloud::set_backup_mark(app_, "b1", 1700000000000);
    EXPECT_EQ(read_text(marks_file()), R"({"b1":1700000000000})");
    cloud::set_backup_mark(app_, "b2", -5);
    cloud::set_backup_mark(app_, "b1", 7);
    const auto marks = cloud::read_backup_marks(app_);
    EXPECT_EQ(marks, (std::map<std::string, std::int64_t>{{"b1", 7}, {"b2", -5}}));
    EXPECT_EQ(read_text(marks_file()), R"({"b1":7,"b2":-5})");
    // One bad value empties the whole map; nothing is salvaged from the file.
    for (const char* damaged : {"not json", "[1]", R"({"b1":"x"})", R"({"b1":1.5})"}) {
        write_text(marks_file(), damaged);
        EXPECT_TRUE(cloud::read_backup_marks(app_).empty()) << damaged;
    }
    // The file still holds the last damaged text, so the new mark starts from an empty map and b1
    // does not return.
    cloud::set_backup_mark(app_, "b3", 1);
    EXPECT_EQ(read_text(marks_file()), R"({"b3":1})");
}

}  // namespace
}  // namespace orvik::testing
