#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "dispatch/events.h"
#include "records/shell_records.h"

using namespace orvik;

namespace {

class RecordingSink final : public dispatch::EventSink {
public:
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events.emplace_back(std::string(event), std::string(payload));
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events;
};

class BrokenSink final : public dispatch::EventSink {
public:
    void emit(std::string_view, std::string_view) override { throw std::runtime_error("window closed"); }
};

}  // namespace

TEST(Events, GoThroughTheSinkAsCompactJson) {
    RecordingSink sink;
    app::App app(sink);
    app.emit_record(dispatch::kCityMapSavedEvent,
                    records::CityMapSaved{"Book A.orvikproj", "lore/city-1.png", "Harbour Town"});
    app.emit(dispatch::kCollabProgressEvent, R"({"bookId":"b","done":1,"total":3})");
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].first, "orvik://city-map-saved");
    EXPECT_EQ(sink.events[0].second,
              R"({"folderName":"Book A.orvikproj","relPath":"lore/city-1.png","title":"Harbour Town"})");
    EXPECT_EQ(sink.events[1].first, "collab-progress");
}

TEST(Events, AFailureToSendIsIgnored) {
    BrokenSink sink;
    app::App app(sink);
    EXPECT_NO_THROW(app.emit(dispatch::kCloudProgressEvent, "{}"));
    EXPECT_NO_THROW(app.emit_record(dispatch::kCityMapSavedEvent, records::CityMapSaved{}));
}
