// Name matching, run classes, answer forms and rejection forms.
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/registry.h"
#include "dispatch/runtime.h"
#include "harness.h"
#include "records/error_body.h"
#include "records/shell_records.h"

using namespace orvik;
using namespace orvik::dispatch;
using orvik::testing::DispatchHarness;
using orvik::testing::make_request;
using orvik::testing::rejection_text;

TEST(Dispatcher, MatchesWholeNamesExactly) {
    DispatchHarness h;
    h.registry().add("read_scene", RunClass::Sync, [](app::App&) { return std::string("ok"); }, app_handle());

    EXPECT_EQ(h.call("read_scene", "{}").body, R"("ok")");
    // Near misses of the one registered name: other case, a space at either end, one letter more
    // or less, the name repeated, nothing at all, and a hyphen for the underscore. A match by
    // prefix, by trimming or without regard to case would let one of them through.
    for (std::string name : {"Read_scene", "READ_SCENE", "read_scene ", " read_scene", "read_scenes", "read_scen",
                             "read_scene_read_scene_read_scene", "", "read-scene"}) {
        SCOPED_TRACE(name);
        dispatch::InvokeRequest request = make_request(name);
        bool answered = false;
        request.responder = Responder([&](Answer) { answered = true; });
        // std::move is only a cast, so the request may still be read afterwards, provided the
        // dispatcher takes nothing out of it before it has found a row. The checks below rely on
        // that.
        EXPECT_FALSE(h.dispatcher().dispatch(std::move(request)));
        // Not handled: the request is left whole and unanswered for the shell.
        EXPECT_EQ(request.command, name);
        EXPECT_FALSE(answered);
        EXPECT_EQ(rejection_text(h.call(make_request(name))), "Command " + name + " not found");
    }
}

TEST(Dispatcher, ShellRejectsUnknownNamesWithItsText) {
    DispatchHarness h;
    std::string got;
    dispatch::InvokeRequest request = make_request("list_projectz");
    // Writes into a local by reference and is read right after dispatch_or_reject, so the
    // rejection has to arrive before that call returns.
    request.responder = Responder([&](Answer a) { got = rejection_text(a); });
    h.dispatcher().dispatch_or_reject(std::move(request));
    EXPECT_EQ(got, "Command list_projectz not found");
}

TEST(Dispatcher, SyncCommandsAnswerWithinTheCallOnTheCallingThread) {
    DispatchHarness h;
    const auto caller = std::this_thread::get_id();
    // The body compares the thread it runs on with the one that started the call, and its bool
    // becomes the JSON answer "true" or "false".
    h.registry().add("probe_sync", RunClass::Sync, [caller](app::App&) { return std::this_thread::get_id() == caller; },
                     app_handle());
    auto call = h.start(make_request("probe_sync"));
    EXPECT_TRUE(call.handled);
    // Asked before wait(), because wait() would also accept an answer that came later from another
    // thread.
    ASSERT_TRUE(call.answered_now());
    EXPECT_EQ(call.wait().body, "true");
}

TEST(Dispatcher, TaskIsHandedOffBeforeItsAnswerArrives) {
    DispatchHarness h;
    // Holds the body back until the test has looked at the call, so "not answered yet" does not
    // depend on timing. The shared future can be copied into the lambda, which a plain future
    // cannot.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto caller = std::this_thread::get_id();
    h.registry().add(
        "probe_task", RunClass::Task,
        [released, caller](app::App&, std::string name) {
            released.wait();
            return name + (std::this_thread::get_id() == caller ? " on caller" : " on worker");
        },
        app_handle(), arg<std::string>("folderName"));

    auto call = h.start(make_request("probe_task", orvik::testing::json_payload(R"({"folderName":"a"})")));
    EXPECT_TRUE(call.handled);
    // Were the body run on the calling thread, the test would hang in start(): the promise is only
    // fulfilled further down.
    EXPECT_FALSE(call.answered_now());
    release.set_value();
    // The argument "a" from the payload plus the suffix chosen on the worker's side give "a on
    // worker".
    EXPECT_EQ(call.wait().body, R"("a on worker")");

    // An argument error of a task also arrives from the task, after dispatch
    // has returned true.
    auto bad = h.start(make_request("probe_task"));
    EXPECT_TRUE(bad.handled);
    EXPECT_EQ(rejection_text(bad.wait()),
              "invalid args `folderName` for command `probe_task`: command probe_task missing required key folderName");
}

TEST(Dispatcher, BlockingStepRunsOnTheBlockingPool) {
    DispatchHarness h;
    auto& runtime = h.app().runtime();
    // The body reports on both pools at once, blocking pool first. [true,false] therefore shows
    // that it runs on the blocking pool and also that it has left the workers.
    h.registry().add(
        "probe_blocking", RunClass::TaskBlocking,
        [&runtime](app::App&) {
            return std::vector<bool>{runtime.blocking().on_pool_thread(), runtime.workers().on_pool_thread()};
        },
        app_handle());
    EXPECT_EQ(h.call("probe_blocking", "{}").body, "[true,false]");
}

TEST(Dispatcher, ManyTasksRunAtOnce) {
    // Each task waits for all the others: this only ends when they run side
    // by side.
    DispatchHarness h;
    constexpr int kTasks = 8;
    // The tasks hold this by reference, so each call must be waited for before the test returns.
    std::atomic<int> arrived{0};
    h.registry().add(
        "probe_meet", RunClass::Task,
        [&arrived](app::App&) {
            ++arrived;
            return orvik::testing::eventually([&] { return arrived.load() >= kTasks; });
        },
        app_handle());
    std::vector<orvik::testing::PendingCall> calls;
    // All calls are started before the first wait. Waiting inside this loop would leave the first
    // task alone with a count of 1, short of the 8 it needs.
    for (int i = 0; i < kTasks; ++i) calls.push_back(h.start(make_request("probe_meet")));
    for (auto& c : calls) EXPECT_EQ(c.wait().body, "true");
}

TEST(Dispatcher, AnswerForms) {
    DispatchHarness h;
    auto& r = h.registry();
    r.add("probe_void", RunClass::Sync, [](app::App&) {}, app_handle());
    // An empty optional answers null, the same as a body that returns nothing.
    r.add("probe_none", RunClass::Sync, [](app::App&) { return std::optional<std::string>(); }, app_handle());
    r.add("probe_number", RunClass::Sync, [](app::App&) { return 1.5; }, app_handle());
    // The largest 32-bit unsigned value: passing through a signed 32-bit type would turn it into
    // -1.
    r.add("probe_count", RunClass::Sync, [](app::App&) { return std::uint32_t{4294967295u}; }, app_handle());
    r.add("probe_text_list", RunClass::Sync, [](app::App&) { return std::vector<std::string>{"a\"b", "c"}; },
          app_handle());
    r.add("probe_record_out", RunClass::Sync,
          [](app::App&) { return records::CityMapSaved{"Book A.orvikproj", "lore/city-1.png", "Harbour Town"}; },
          app_handle());
    r.add("probe_value_out", RunClass::Sync,
          [](app::App&) {
              json::Object o;
              // Inserted as b, then a, while the expected answer has a first: the order of the
              // keys in the answer does not follow the order of insertion.
              o.insert_or_assign("b", json::Value(1));
              o.insert_or_assign("a", json::Value(nullptr));
              return json::Value(std::move(o));
          },
          app_handle());
    // The length is given because the text starts with a zero byte; built from the bare literal,
    // the string would be empty. The byte 0xff is not valid UTF-8, so it also shows that raw
    // answers are not treated as text.
    r.add("probe_raw_out", RunClass::Sync, [](app::App&) { return RawBytes{std::string("\0\x01\xff", 3)}; },
          app_handle());
    r.add("probe_raw_task", RunClass::TaskBlocking, [](app::App&) { return RawBytes{std::string("ID3\0", 4)}; },
          app_handle());
    // Zero bytes still answer as Raw with an empty body, not as a JSON null.
    r.add("probe_raw_empty", RunClass::Task, [](app::App&) { return RawBytes{}; }, app_handle());

    struct Case {
        const char* command;
        AnswerKind kind;
        std::string body;
    };
    const Case cases[] = {
        {"probe_void", AnswerKind::Json, "null"},
        {"probe_none", AnswerKind::Json, "null"},
        {"probe_number", AnswerKind::Json, "1.5"},
        {"probe_count", AnswerKind::Json, "4294967295"},
        {"probe_text_list", AnswerKind::Json, R"(["a\"b","c"])"},
        {"probe_record_out", AnswerKind::Json,
         R"({"folderName":"Book A.orvikproj","relPath":"lore/city-1.png","title":"Harbour Town"})"},
        {"probe_value_out", AnswerKind::Json, R"({"a":null,"b":1})"},
        {"probe_raw_out", AnswerKind::Raw, std::string("\0\x01\xff", 3)},
        {"probe_raw_task", AnswerKind::Raw, std::string("ID3\0", 4)},
        {"probe_raw_empty", AnswerKind::Raw, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Answer a = h.call(c.command, "{}");
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.body, c.body);
    }
}

TEST(Dispatcher, RejectionForms) {
    DispatchHarness h;
    auto& r = h.registry();
    // The return type is written out because a lambda that only throws would be deduced as void.
    auto fails = [](app::App&) -> std::string { throw Error("The book is gone."); };
    auto body_error = [](app::App&) -> std::string {
        // The keys of extra are given as z, a and expected as a, z, as for the value answer above.
        throw BodyError("busy", "A backup is running.", json::Value::object({{"z", 1}, {"a", 2}}));
    };
    auto breaks = [](app::App&) -> std::string { throw std::runtime_error("vector too long"); };
    r.add("probe_local_error", RunClass::Sync, fails, app_handle());
    r.add("probe_local_task_error", RunClass::Task, fails, app_handle());
    // Same body and run class as the row before; only the prefix of the name differs, and that
    // alone turns the text into an ErrorBody.
    r.add("cloud_probe_error", RunClass::Task, fails, app_handle());
    r.add("collab_probe_body", RunClass::Sync, body_error, app_handle());
    // Without a prefix a plain Error answers as text, but a BodyError keeps its code, message and
    // extra here too.
    r.add("probe_local_body", RunClass::Sync, body_error, app_handle());
    r.add("probe_breaks", RunClass::Sync, breaks, app_handle());
    r.add("probe_breaks_task", RunClass::Task, breaks, app_handle());
    r.add("probe_breaks_blocking", RunClass::TaskBlocking, breaks, app_handle());
    // Both rules meet: the prefix asks for an ErrorBody, and the abnormal end supplies its message
    // under the code "error" with a null extra.
    r.add("exchange_probe_breaks", RunClass::TaskBlocking, breaks, app_handle());
    // The call sends "{}", so the required key is missing and the body is not run. Despite the
    // cloud_ prefix the rejection is a plain text.
    r.add("cloud_probe_args", RunClass::Task, [](app::App&, std::string) {}, app_handle(), arg<std::string>("email"));

    // Taken from the function itself, so these cases fix where the text appears and not how it is
    // worded.
    const std::string breaks_text = abnormal_end_text("vector too long");
    struct Case {
        const char* command;
        std::string rejection;  // compact JSON of the rejection value
    };
    const Case cases[] = {
        {"probe_local_error", R"("The book is gone.")"},
        {"probe_local_task_error", R"("The book is gone.")"},
        // Cloud, collaboration and exchange commands fail with an ErrorBody.
        {"cloud_probe_error", R"({"code":"error","extra":null,"message":"The book is gone."})"},
        {"collab_probe_body", R"({"code":"busy","extra":{"a":2,"z":1},"message":"A backup is running."})"},
        {"probe_local_body", R"({"code":"busy","extra":{"a":2,"z":1},"message":"A backup is running."})"},
        // Anything else that escapes a body is an abnormal end.
        {"probe_breaks", json::to_compact(json::Value(breaks_text))},
        {"probe_breaks_task", json::to_compact(json::Value(breaks_text))},
        {"probe_breaks_blocking", json::to_compact(json::Value(breaks_text))},
        {"exchange_probe_breaks",
         json::to_compact(records::write_error_body(records::ErrorBody{"error", breaks_text, nullptr}))},
        // Argument errors are texts for every command.
        {"cloud_probe_args",
         R"("invalid args `email` for command `cloud_probe_args`: command cloud_probe_args missing required key email")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Answer a = h.call(c.command, "{}");
        EXPECT_EQ(a.kind, AnswerKind::Rejection);
        EXPECT_EQ(a.body, c.rejection);
    }
}

TEST(Dispatcher, EachRequestIsAnsweredOnce) {
    DispatchHarness h;
    h.registry().add("probe_task_once", RunClass::Task, [](app::App&) { return 1u; }, app_handle());
    // Atomic because the task answers from another thread while the test reads the count.
    std::atomic<int> answers{0};
    std::promise<void> done;
    dispatch::InvokeRequest request = make_request("probe_task_once");
    request.responder = Responder([&](Answer) {
        // A promise can be fulfilled only once and throws the second time. The guard lets a
        // surplus answer show up as a wrong count instead.
        if (++answers == 1) done.set_value();
    });
    // Copied before the request is moved away. The copies share one answered state: the task
    // answers through the other one, and this one then reports answered().
    Responder copy = request.responder;
    EXPECT_TRUE(h.dispatcher().dispatch(std::move(request)));
    // Makes sure the task's answer comes first, so that the one sent below is the surplus answer
    // and has to be dropped.
    done.get_future().wait();
    copy.answer(Answer::json("2"));
    EXPECT_EQ(answers.load(), 1);
    EXPECT_TRUE(copy.answered());
}
