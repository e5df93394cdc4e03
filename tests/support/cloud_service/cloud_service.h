#pragma once
// A cloud service for tests: a real HTTP server on 127.0.0.1 in the test
// process that speaks the account API (salt, sign-up, verify, resend,
// recovery kit, login, logout, devices, change-password, reset request /
// verify / complete / wipe, health, me) and the book backup API (books,
// blobs, snapshots), keeps accounts and books in memory, records
// every request and can be scripted to fail.
//
// Later cloud features add their own endpoints with add_route() before
// start(), and find the caller's account with account_of().
//
//     CloudTestService service;
//     service.start();
//     env.set("MORVANE_CLOUD_URL", service.base_url());
//     service.script("POST", "/v1/auth/login", {.status = 502, .body = "<html>"});
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orvik::testing {

//! The member's text, or "" when it is missing or not a string (for the
//! service's endpoint files).
std::string text_of(const json::Value& value, std::string_view key);

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query exactly as sent (percent-encoding kept)
    std::string path;    // decoded path
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::string header(const std::string& lower_name) const;
    json::Value json() const;  // the body parsed; null when it is not JSON
};

// One answer the service gives instead of its own.
struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};       // before the status line
    std::chrono::milliseconds body_stall{0};  // after half of the body
    std::optional<std::string> location;      // a Location header
    int times = 1;                            // how many requests; -1: all
    bool drop_connection = false;             // the status line, then the connection is cut
    bool own_answer = false;                  // after `delay`, the service's own answer instead
    // The service does what the request asks, and the answer is cut on its
    // way (as when the caller is killed before it reads it).
    bool lose_answer = false;
    // When set, the answer waits for it (or for the hang limit) where it
    // would sleep: before the status line, or after half of the body with a
    // body_stall. A test lets go once it has seen what happens meanwhile,
    // instead of guessing how long that takes; a promise that goes away
    // unfulfilled lets go too.
    std::shared_future<void> held;
};

// What a test holds answers with: each ScriptedAnswer given `held()` waits
// until let_go(), so the test sees what happens meanwhile. Going away lets
// go too.
class HeldAnswers {
public:
    std::shared_future<void> held() const { return held_; }
    void let_go() { let_go_.set_value(); }

private:
    std::promise<void> let_go_;
    std::shared_future<void> held_ = let_go_.get_future().share();
};

struct TestAccount {
    std::string email;
    std::vector<std::uint8_t> salt;
    json::Value kdf;
    std::string auth_key;  // base64 as received
    json::Value material;  // pub, wrappedMKpw, wrappedMKrk, wrappedPriv
    bool verified = false;
    std::optional<std::string> recovery_kit;
    std::map<std::string, std::string> devices;  // id -> name
};

// What the service keeps of one shared book (the collaboration endpoints of
// cloud_service_collab.cpp). Names: "collab-<bookId>"; the owner's handle is
// the part of a token before its ".".
struct TestShare {
    std::string role;        // "cowriter", "editor", "commenter", "viewer"
    std::string wrapped_bk;  // base64 of the key sealed to the member, as given
};
struct TestSharedBook {
    std::string owner;         // e-mail
    std::string owner_handle;
    std::string wrapped_bk;    // the owner's, base64 as last registered
    std::map<std::string, TestShare> members;  // by e-mail
    std::map<std::string, std::string> blobs;  // blob id -> sealed bytes
    // Version records as posted, plus "authorRole", "authorEmail" and
    // "createdAt" (ms); the last one is the head.
    std::vector<json::Value> versions;
    std::set<std::string> forgotten;  // version ids answered "base_gone" after ?after=
};

// What the service keeps around the people of one shared book (the endpoints
// of cloud_service_collab_members.cpp): invitations not yet answered, guest
// links, milestones as posted, and who is present on which scene.
struct TestInvite {
    std::string role;
    std::string wrapped_bk;  // base64, as the owner sent it
};
struct TestGuestLink {
    std::string token_id;
    std::string role;
    std::string label;
    std::string wrapped_bk;
    std::uint64_t days = 0;
    std::int64_t expires_at = 0;
};
struct TestPresence {
    std::string name;
    json::Value scene_id;  // text or null
};
struct TestBookPeople {
    std::map<std::string, TestInvite> invites;  // by invited e-mail
    std::vector<TestGuestLink> links;
    std::vector<json::Value> milestones;  // items as listed: snapshotId, label, createdBy, createdAt
    std::map<std::string, TestPresence> presence;  // by e-mail
};

// What the service keeps of one backed-up book (the book endpoints: register,
// blobs check / put / get, snapshots, listing, delete).
struct TestBook {
    std::string owner;       // e-mail
    std::string wrapped_bk;  // the first one registered, base64 as received
    std::map<std::string, std::string> blobs;  // blob id -> sealed bytes
    std::vector<json::Value> snapshots;        // request bodies plus "createdAt", in arrival order
};

class CloudTestService {
public:
    using Handler = std::function<void(const RecordedRequest&, httplib::Response&)>;

    CloudTestService();
    ~CloudTestService();
    CloudTestService(const CloudTestService&) = delete;
    CloudTestService& operator=(const CloudTestService&) = delete;

    // Extension endpoints, matched by method and whole decoded path (regex),
    // before the account endpoints. Call before start().
    void add_route(const std::string& method, const std::string& path_regex, Handler handler);
    // Removes every route added with add_route.
    void clear_routes();
    void start();
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // Every request so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();

    // The next matching requests (method and decoded path) get this answer;
    // method "*" matches any method.
    void script(const std::string& method, const std::string& path, ScriptedAnswer answer);
    // The same for paths matching a regex, after `skip` matching requests have
    // been answered normally (e.g. the third blob upload fails).
    void script_matching(const std::string& method, const std::string& path_regex, ScriptedAnswer answer,
                         int skip = 0);
    // Drops every scripted answer not given yet (a fault that lasted until now).
    void clear_scripts();
    // Called with each request as it arrives, before it is recorded or
    // answered, on the thread that answers it (other requests are answered
    // meanwhile): a test acts there as another client at that moment.
    using RequestHook = std::function<void(const RecordedRequest&)>;
    void set_request_hook(RequestHook hook);

    // Settings for salts offered to new addresses.
    void set_new_account_kdf(json::Value kdf);
    void set_dev(bool dev);

    std::optional<std::string> verification_code(const std::string& email) const;
    std::optional<std::string> reset_code(const std::string& email) const;
    std::optional<TestAccount> account(const std::string& email) const;
    // Makes a verified account directly (salt, kdf, auth key, material).
    void add_account(TestAccount account);
    // A new token of the account, as a sign-in gives it (none is asked for).
    std::string sign_in(const std::string& email);
    // The e-mail of the request's bearer token, if it is a live token.
    std::optional<std::string> account_of(const RecordedRequest& request) const;
    std::size_t live_tokens(const std::string& email) const;

    // The book endpoints' store.
    std::optional<TestBook> book(const std::string& book_id) const;
    // Replaces a stored blob's bytes (to test that tampering is caught).
    void set_blob(const std::string& book_id, const std::string& blob_id, std::string bytes);

    // The shared books' store (cloud_service_collab.cpp).
    std::optional<TestSharedBook> shared_book(const std::string& collab_id) const;
    // The account's handle: the part of its tokens before "." ("" when none).
    std::string handle_of(const std::string& email) const;
    // Gives a member a share directly (what accepting an invitation leaves).
    void add_share(const std::string& collab_id, const std::string& email, TestShare share);
    // Adds a version record as if `author_email` had posted it (no checks),
    // for hostile versions; blobs are stored as given.
    void add_shared_version(const std::string& collab_id, const std::string& author_email, json::Value record,
                            std::map<std::string, std::string> blobs = {});
    void set_shared_blob(const std::string& collab_id, const std::string& blob_id, std::string bytes);
    // Changes what "info" answers for the book: each member replaces the
    // service's own (null removes it).
    void set_info_override(const std::string& collab_id, json::Value members);
    // After this the version is unknown as a "?after=" value ("base_gone").
    void forget_version(const std::string& collab_id, const std::string& version_id);
    // Runs `change` on the stored book under the service's lock (for
    // endpoints that other features add with add_route); false without one.
    // `change` must not call back into the service.
    bool update_shared_book(const std::string& collab_id, const std::function<void(TestSharedBook&)>& change);
    // Removes the shared book (later requests get 404 "no_book").
    void remove_shared_book(const std::string& collab_id);

    // The people side of a shared book (cloud_service_collab_members.cpp):
    // open invitations, guest links, milestones, presence.
    TestBookPeople book_people(const std::string& collab_id) const;
    // Adds an item to the book's milestone list as the service lists it.
    void add_milestone_item(const std::string& collab_id, json::Value item);

    // Answers an error object {"error": code, "message": message}.
    static void answer_error(httplib::Response& res, int status, const std::string& code,
                             const std::string& message);
    static void answer_json(httplib::Response& res, const json::Value& value, int status = 200);

private:
    struct Route {
        std::string method;
        std::regex path;
        Handler handler;
    };
    struct Scripted {
        std::string method;
        std::string path;
        ScriptedAnswer answer;
        std::optional<std::regex> pattern;  // instead of `path`
        int skip = 0;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    void answer_as_the_service(const RecordedRequest& r, httplib::Response& res);
    bool account_endpoint(const RecordedRequest& r, httplib::Response& res);
    bool book_endpoint(const RecordedRequest& r, httplib::Response& res);
    bool collab_endpoint(const RecordedRequest& r, httplib::Response& res);
    bool collab_members_endpoint(const RecordedRequest& r, httplib::Response& res);
    std::string new_token(const std::string& email);
    std::string new_code();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::vector<Route> routes_;

    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::vector<Scripted> scripted_;
    RequestHook request_hook_;
    std::map<std::string, TestAccount> accounts_;
    std::map<std::string, std::vector<std::uint8_t>> offered_salts_;
    std::map<std::string, std::string> codes_;        // sign-up codes by e-mail
    std::map<std::string, std::string> reset_codes_;  // by e-mail
    std::map<std::string, std::string> reset_tokens_;  // token -> e-mail
    std::map<std::string, std::string> tokens_;        // bearer token -> e-mail
    std::map<std::string, TestBook> books_;  // by book id
    std::map<std::string, TestSharedBook> shared_books_;  // by collab id
    std::map<std::string, json::Value> info_overrides_;   // by collab id
    std::map<std::string, std::string> handles_;          // e-mail -> handle
    std::map<std::string, TestBookPeople> book_people_;  // by collab id
    json::Value new_kdf_;
    bool dev_ = false;
    unsigned counter_ = 0;
};

}  // namespace orvik::testing
