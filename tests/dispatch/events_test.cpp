/*
 * Checks how events leave the application. An App is built on a sink, and both ways of sending,
 * emit with finished JSON text and emit_record with a record still to be written as JSON, end in
 * the sink's emit. One sink here stores what it gets, the other throws a set number of times
 * first. Each test declares its sink before the App, so the sink outlives it.
 */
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
        // Copies both views, since the text behind them need not outlive the call.
        events.emplace_back(std::string(event), std::string(payload));
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events;
};

// Fails to send the first `failures` events, then records the others.
class FailingSink final : public dispatch::EventSink {
public:
    explicit FailingSink(int failures) : failures_(failures) {}
    void emit(std::string_view event, std::string_view payload) override {
        ++attempts;
        // With failures 2 the calls see 2, 1 and 0: the first two throw and the third is recorded.
        if (failures_-- > 0) throw std::runtime_error("window closed");
        events.emplace_back(std::string(event), std::string(payload));
    }
    int attempts = 0;
    std::vector<std::pair<std::string, std::string>> events;

private:
    int failures_;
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
    // Both ways of sending reach the sink, and an event that could not be
    // sent does not stop the next one.
    FailingSink sink(2);
    app::App app(sink);
    app.emit(dispatch::kCloudProgressEvent, "{}");
    app.emit_record(dispatch::kCityMapSavedEvent, records::CityMapSaved{});
    app.emit(dispatch::kCollabProgressEvent, R"({"done":1})");
    // Counted before the throw, so failed sends are included.
    EXPECT_EQ(sink.attempts, 3);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "collab-progress");
    EXPECT_EQ(sink.events[0].second, R"({"done":1})");
}
