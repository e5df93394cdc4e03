/*
 * Runs an HTTP server on the loopback address that plays the cloud service for tests, with
 * accounts, tokens and codes held in memory. Each request goes through one handler, which calls
 * the test's hook, records the request and looks for a scripted answer. Without one, the routes
 * added by the test are tried, then the built-in endpoints, and last a 404. One mutex guards the
 * state shared by the test and the server's threads, and hooks, route handlers and pauses run
 * outside it. start() must come before base_url() is of use.
 */
#include "support/cloud_service/cloud_service.h"

#include <httplib.h>

#include <fmt/format.h>

#include "base/percent.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/cloud_crypto.h"
#include "support/hang_limit.h"

namespace orvik::testing {

// A missing member and one that is not a string both give an empty string, so the endpoints treat
// them alike.
std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string();
}

namespace {

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so each byte is made unsigned
    // first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The lookup is exact. handle() stores header names in lower case, so the name has to be passed
// that way. An absent header gives an empty string.
std::string RecordedRequest::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

// A body that does not parse becomes null instead of an exception, so an endpoint sees it as a
// body without the fields it wants.
json::Value RecordedRequest::json() const {
    try {
        return json::parse(body);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Every method is registered with a pattern that takes any path, so the choice of answer lies
// wholly in handle(). new_kdf_ is what the salt endpoint offers to addresses without an account.
CloudTestService::CloudTestService() : server_(std::make_unique<httplib::Server>()) {
    new_kdf_ = json::Value::object({{"iterations", 2}, {"memoryKib", 19456}, {"parallelism", 1}});
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
}

// stop() makes listen_after_bind return, and without that the join would not end. If start() was
// never called there is no thread to join.
CloudTestService::~CloudTestService() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Routes are tried in the order they were added and the first match wins. The pattern must match
// the whole path, not a part of it.
void CloudTestService::add_route(const std::string& method, const std::string& path_regex, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.push_back(Route{method, std::regex(path_regex), std::move(handler)});
}

void CloudTestService::clear_routes() {
    std::lock_guard lock(mutex_);
    routes_.clear();
}

void CloudTestService::start() {
    // The system picks a free port, and it is known before the thread starts, so base_url() is
    // right as soon as start() returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping a server that has not begun listening would leave the
    // listening thread running for ever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string CloudTestService::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Hands out a copy, so a test can look through it while further requests are being recorded.
std::vector<RecordedRequest> CloudTestService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Works on the copy from requests(), which does the locking. The path is compared exactly and
// holds no query string.
std::vector<RecordedRequest> CloudTestService::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests()) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

void CloudTestService::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void CloudTestService::clear_scripts() {
    std::lock_guard lock(mutex_);
    scripted_.clear();
}

// Replaces the hook before it. An empty one turns the hook off.
void CloudTestService::set_request_hook(RequestHook hook) {
    std::lock_guard lock(mutex_);
    request_hook_ = std::move(hook);
}

// Scripts are tried in the order they were added. The path is compared exactly, and the method "*"
// stands for any method.
void CloudTestService::script(const std::string& method, const std::string& path, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(Scripted{method, path, std::move(answer)});
}

// The pattern takes the place of the path, which stays empty. skip is the number of matching
// requests let through first: with 2, the third match is the first to get this answer.
void CloudTestService::script_matching(const std::string& method, const std::string& path_regex,
                                       ScriptedAnswer answer, int skip) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(Scripted{method, std::string(), std::move(answer), std::regex(path_regex), skip});
}

// Changes what the salt endpoint offers to addresses without an account. Existing accounts keep
// their own settings.
void CloudTestService::set_new_account_kdf(json::Value kdf) {
    std::lock_guard lock(mutex_);
    new_kdf_ = std::move(kdf);
}

void CloudTestService::set_dev(bool dev) {
    std::lock_guard lock(mutex_);
    dev_ = dev;
}

// Gives nothing when no code is waiting, which is also the case once the code has been used to
// verify.
std::optional<std::string> CloudTestService::verification_code(const std::string& email) const {
    std::lock_guard lock(mutex_);
    auto it = codes_.find(email);
    if (it == codes_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> CloudTestService::reset_code(const std::string& email) const {
    std::lock_guard lock(mutex_);
    auto it = reset_codes_.find(email);
    if (it == reset_codes_.end()) return std::nullopt;
    return it->second;
}

std::optional<TestAccount> CloudTestService::account(const std::string& email) const {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(email);
    if (it == accounts_.end()) return std::nullopt;
    return it->second;
}

void CloudTestService::add_account(TestAccount account) {
    std::lock_guard lock(mutex_);
    // The address is copied out first because it serves as the key while the account itself is
    // moved into the map. An account already stored under it is replaced.
    std::string email = account.email;
    accounts_.insert_or_assign(email, std::move(account));
}

// Issues a token without looking for an account. The signed-in endpoints fetch the account with
// at(), which throws when there is none, so add the account first.
std::string CloudTestService::sign_in(const std::string& email) {
    std::lock_guard lock(mutex_);
    return new_token(email);
}

// Takes the mutex itself, so it must be called without it. The 7 is the length of "Bearer " with
// its space. A token that was logged out or dropped by a reset gives nothing.
std::optional<std::string> CloudTestService::account_of(const RecordedRequest& request) const {
    const std::string auth = request.header("authorization");
    if (!auth.starts_with("Bearer ")) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(auth.substr(7));
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
}

std::size_t CloudTestService::live_tokens(const std::string& email) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The comparison counts as 1 or 0, so the sum is the number of tokens that belong to the
    // address.
    for (const auto& [token, owner] : tokens_) n += owner == email;
    return n;
}

void CloudTestService::answer_error(httplib::Response& res, int status, const std::string& code,
                                    const std::string& message) {
    answer_json(res, json::Value::object({{"error", code}, {"message", message}}), status);
}

void CloudTestService::answer_json(httplib::Response& res, const json::Value& value, int status) {
    res.status = status;
    res.set_content(json::to_compact(value), "application/json");
}

// Expects the caller to hold the mutex, as it changes the handles, the counter and the tokens.
std::string CloudTestService::new_token(const std::string& email) {
    // "<handle>.<secret>": the handle names the account in shared-book paths.
    std::string& handle = handles_[email];
    // operator[] has already added the entry, so size() counts it: the first address gets h1, the
    // second h2. Later tokens of the same address keep its handle, and the counter keeps them
    // apart.
    if (handle.empty()) handle = fmt::format("h{}", handles_.size());
    std::string token = fmt::format("{}.tok-{}-{}", handle, ++counter_, std::rand());
    tokens_[token] = email;
    return token;
}

// Also needs the mutex held. A counter of 1 gives 007919 and 2 gives 015838. 7919 and 1000000
// share no factor, so nearby counter values give different codes. Tokens use the same counter, so
// codes do not follow one another evenly.
std::string CloudTestService::new_code() { return fmt::format("{:06}", (++counter_ * 7919u) % 1000000u); }

// Decides who answers: a script if one matches, otherwise answer_as_the_service. The request is
// copied first into a record of its own, which the hook, the routes and the endpoints all work
// from.
void CloudTestService::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    r.body = req.body;
    for (const auto& [name, value] : req.headers) r.headers.emplace(lower(name), value);
    RequestHook hook;
    {
        std::lock_guard lock(mutex_);
        hook = request_hook_;
    }
    // The hook is called on a copy and without the mutex, so it may call the service's own methods
    // or wait. The request is not recorded yet, so requests() called from the hook does not show
    // it.
    if (hook) hook(r);

    std::optional<ScriptedAnswer> scripted;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
            const bool matches = it->pattern ? std::regex_match(r.path, *it->pattern) : it->path == r.path;
            if ((it->method == r.method || it->method == "*") && matches) {
                if (it->skip > 0) {
                    // A skipped request ends the search too, so it goes on to the service even if
                    // a later script would match.
                    --it->skip;
                    break;
                }
                // The answer is copied before its entry may be erased. A times of 2 serves two
                // requests and then goes; a times of 0 is not counted down and stays until
                // clear_scripts().
                scripted = it->answer;
                if (it->answer.times > 0 && --it->answer.times == 0) scripted_.erase(it);
                break;
            }
        }
    }
    if (scripted && scripted->lose_answer) {
        // The request is carried out before its answer is replaced, so accounts, tokens and codes
        // change just as they would for an answered one.
        answer_as_the_service(r, res);
        res.set_content_provider(1024, "application/json",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write("{\"partial\":", 11);
                                     return false;
                                 });
        return;
    }
    if (scripted && scripted->own_answer) {
        // Only late: the service's own answer after the pause.
        std::this_thread::sleep_for(scripted->delay);
        // With the script emptied, the block below is passed over and the request ends at the
        // service's own answer.
        scripted.reset();
    }
    if (scripted) {
        std::this_thread::sleep_for(scripted->delay);
        // Waits until the test lets the answer go, or for kHangLimit at most, so a forgotten
        // release cannot block the server for good. With a body stall the wait happens in the
        // middle of the body instead.
        if (scripted->held.valid() && scripted->body_stall.count() == 0) scripted->held.wait_for(kHangLimit);
        res.status = scripted->status;
        if (scripted->location) res.set_header("Location", *scripted->location);
        if (scripted->drop_connection) {
            // Promises a body and cuts the connection before sending it.
            res.set_content_provider(1024, scripted->content_type,
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // Eleven of the promised 1024 bytes go out. Returning
                                         // false then ends the transfer, so the client sees a body
                                         // that stops short.
                                         if (offset == 0) sink.write("{\"partial\":", 11);
                                         return false;
                                     });
            return;
        }
        if (scripted->body_stall.count() > 0) {
            // The provider runs after this function has returned, so it shares ownership of the
            // body and holds copies of the pause and the future.
            auto body = std::make_shared<std::string>(scripted->body);
            const auto stall = scripted->body_stall;
            const auto held = scripted->held;
            res.set_content_provider(
                body->size(), scripted->content_type,
                [body, stall, held](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // A body of 10 bytes goes out as 5 at once and, when the provider is called
                    // again at offset 5, the other 5 after the pause. With a single byte the half
                    // is 0, so the pause comes before anything is sent.
                    const std::size_t half = body->size() / 2;
                    if (offset < half) {
                        sink.write(body->data(), half);
                        return true;
                    }
                    std::this_thread::sleep_for(stall);
                    if (held.valid()) held.wait_for(kHangLimit);
                    sink.write(body->data() + offset, body->size() - offset);
                    return true;
                });
        } else if (!scripted->body.empty()) {
            res.set_content(scripted->body, scripted->content_type);
        }
        return;
    }
    answer_as_the_service(r, res);
}

// Routes come before the built-in endpoints, so a test can put its own answer in place of any of
// them. The handler is copied out and called without the mutex, so it may use methods that lock,
// such as account_of().
void CloudTestService::answer_as_the_service(const RecordedRequest& r, httplib::Response& res) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        for (const Route& route : routes_) {
            if (route.method == r.method && std::regex_match(r.path, route.path)) {
                handler = route.handler;
                break;
            }
        }
    }
    if (handler) {
        handler(r, res);
        return;
    }
    // Each endpoint group returns true once it has answered, so their order decides who gets a
    // request that more than one would take.
    if (collab_members_endpoint(r, res)) return;
    if (collab_endpoint(r, res)) return;
    if (book_endpoint(r, res)) return;
    if (!account_endpoint(r, res)) answer_error(res, 404, "not_found", "No such endpoint.");
}

// Answers the sign-up, sign-in, reset and device requests. It returns true when an answer was
// written, errors included, and false when the request is not one of its own, which the caller
// turns into a 404.
bool CloudTestService::account_endpoint(const RecordedRequest& r, httplib::Response& res) {
    const json::Value body = r.json();
    const std::string email = text_of(body, "email");
    const auto b64 = [](const std::vector<std::uint8_t>& bytes) { return crypto::base64_encode(bytes); };
    // Has to come before the lock below, because account_of() takes the same mutex.
    const std::optional<std::string> caller = account_of(r);
    std::lock_guard lock(mutex_);
    // Returns true so that an endpoint can end with it in one step: a refusal is an answer too.
    auto unauthorized = [&] {
        answer_error(res, 401, "signed_out", "Your session has ended. Sign in again.");
        return true;
    };

    if (r.method == "GET" && r.path == "/v1/health") {
        answer_json(res, json::Value::object({{"dev", dev_}, {"ok", true}}));
        return true;
    }
    if (r.method == "GET" && r.path == "/v1/me") {
        if (!caller) return unauthorized();
        const TestAccount& a = accounts_.at(*caller);
        json::Array devices;
        for (const auto& [id, name] : a.devices) devices.push_back(json::Value::object({{"id", id}, {"name", name}}));
        json::Value me = json::Value::object({{"devices", json::Value(std::move(devices))},
                                              {"email", a.email},
                                              {"subscription", json::Value::object({{"plan", "free"}})},
                                              {"usage", json::Value::object({{"bytes", 0}})}});
        // The account's public key and wrapped private key, as kept at sign-up.
        for (const char* key : {"pub", "wrappedPriv"}) {
            // An account whose material lacks one of these keys gets an answer without it, not one
            // with a null.
            if (const json::Value* member = a.material.find(key)) me.as_object()[key] = *member;
        }
        answer_json(res, me);
        return true;
    }
    if (r.method == "DELETE" && r.target.starts_with("/v1/devices/")) {
        if (!caller) return unauthorized();
        // Taken from the target as sent, not from the decoded path, so an id may hold an escaped
        // slash: "a%2Fb" passes the check below and is decoded to "a/b" afterwards, while a plain
        // slash is refused.
        const std::string raw = r.target.substr(std::string("/v1/devices/").size());
        if (raw.empty() || raw.find('/') != std::string::npos) {
            answer_error(res, 404, "not_found", "No such endpoint.");
            return true;
        }
        const std::string id = percent_decode(raw, BadEscape::Keep);
        // An unknown id is no error; the answer just says that nothing was removed. The account's
        // tokens are left as they are.
        const bool removed = accounts_.at(*caller).devices.erase(id) > 0;
        answer_json(res, json::Value::object({{"id", id}, {"removed", removed}}));
        return true;
    }
    // The endpoints below all take POST, so any other method is left to the caller's 404.
    if (r.method != "POST") return false;

    if (r.path == "/v1/auth/salt") {
        auto it = accounts_.find(email);
        if (it != accounts_.end()) {
            answer_json(res, json::Value::object({{"kdf", it->second.kdf}, {"salt", b64(it->second.salt)}}));
            return true;
        }
        // The first request for an unknown address makes 16 random bytes and keeps them. Later
        // requests get the same salt, and sign-up stores that one with the account.
        auto& salt = offered_salts_[email];
        if (salt.empty()) {
            salt.resize(16);
            crypto::random_bytes(salt);
        }
        answer_json(res, json::Value::object({{"kdf", new_kdf_}, {"salt", b64(salt)}}));
        return true;
    }
    if (r.path == "/v1/auth/signup") {
        auto it = accounts_.find(email);
        // An address that was signed up but not verified may sign up again. The new account
        // replaces the old one and a new code replaces the old code.
        if (it != accounts_.end() && it->second.verified) {
            answer_error(res, 409, "email_taken", "That e-mail address already has an account.");
            return true;
        }
        auto salt = offered_salts_.find(email);
        // The salt is not part of the sign-up body, so the account can be made only if one was
        // offered to this address before.
        if (salt == offered_salts_.end()) {
            answer_error(res, 400, "no_salt", "Ask for the salt first.");
            return true;
        }
        TestAccount a;
        a.email = email;
        a.salt = salt->second;
        a.kdf = body.find("kdf") ? *body.find("kdf") : json::Value();
        a.auth_key = text_of(body, "authKey");
        a.material = body.find("material") ? *body.find("material") : json::Value();
        accounts_.insert_or_assign(email, std::move(a));
        codes_[email] = new_code();
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (r.path == "/v1/auth/verify") {
        auto it = accounts_.find(email);
        auto code = codes_.find(email);
        if (it == accounts_.end() || code == codes_.end() || code->second != text_of(body, "code")) {
            answer_error(res, 400, "wrong_code", "That code isn't right.");
            return true;
        }
        // The code works once. A second try with it finds no entry and gets the wrong_code answer.
        codes_.erase(code);
        it->second.verified = true;
        it->second.devices[text_of(body, "deviceId")] = text_of(body, "deviceName");
        answer_json(res, json::Value::object({{"token", new_token(email)}}));
        return true;
    }
    if (r.path == "/v1/auth/resend") {
        // A new code is made just when one is still waiting, and it replaces the old one. The
        // answer is the same either way.
        if (codes_.count(email)) codes_[email] = new_code();
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (r.path == "/v1/auth/recovery-kit") {
        if (!caller) return unauthorized();
        accounts_.at(*caller).recovery_kit = text_of(body, "kit");
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (r.path == "/v1/auth/login") {
        auto it = accounts_.find(email);
        // An unknown address, an unverified account and a wrong key all get the same answer.
        if (it == accounts_.end() || !it->second.verified || it->second.auth_key != text_of(body, "authKey")) {
            answer_error(res, 401, "wrong_password", "That e-mail or password isn't right.");
            return true;
        }
        it->second.devices[text_of(body, "deviceId")] = text_of(body, "deviceName");
        answer_json(res, json::Value::object(
                             {{"token", new_token(email)}, {"wrappedMKpw", text_of(it->second.material, "wrappedMKpw")}}));
        return true;
    }
    if (r.path == "/v1/auth/logout") {
        if (!caller) return unauthorized();
        // Removes the token of this request and no other, so further sessions of the account go
        // on. The header is known to start with "Bearer ", or there would be no caller.
        tokens_.erase(r.header("authorization").substr(7));
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (r.path == "/v1/auth/change-password") {
        if (!caller) return unauthorized();
        // The account comes from the token, not from an address in the body. The salt, the kdf
        // settings and the other material stay, and so do the account's tokens.
        TestAccount& a = accounts_.at(*caller);
        if (a.auth_key != text_of(body, "currentAuthKey")) {
            answer_error(res, 403, "wrong_password", "The current password isn't right.");
            return true;
        }
        a.auth_key = text_of(body, "newAuthKey");
        a.material["wrappedMKpw"] = text_of(body, "newWrappedMKpw");
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (r.path == "/v1/auth/reset/request") {
        // Unknown addresses get the same answer but no code.
        if (accounts_.count(email)) reset_codes_[email] = new_code();
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (r.path == "/v1/auth/reset/verify") {
        auto it = accounts_.find(email);
        auto code = reset_codes_.find(email);
        if (it == accounts_.end() || code == reset_codes_.end() || code->second != text_of(body, "code")) {
            answer_error(res, 400, "wrong_code", "That code isn't right.");
            return true;
        }
        reset_codes_.erase(code);
        // Kept apart from the sign-in tokens, so account_of() does not accept it. It serves the
        // two endpoints that finish a reset.
        const std::string token = fmt::format("reset-{}", ++counter_);
        reset_tokens_[token] = email;
        answer_json(res, json::Value::object({{"kdf", it->second.kdf},
                                              {"resetToken", token},
                                              {"salt", b64(it->second.salt)},
                                              {"wrappedMKrk", text_of(it->second.material, "wrappedMKrk")}}));
        return true;
    }
    if (r.path == "/v1/auth/reset/complete" || r.path == "/v1/auth/reset/wipe") {
        auto token = reset_tokens_.find(text_of(body, "resetToken"));
        // The token counts just for the address it was issued to, so the body has to name that
        // address as well.
        if (token == reset_tokens_.end() || token->second != email) {
            answer_error(res, 403, "bad_reset", "That reset has expired.");
            return true;
        }
        // Used up before the account is changed, so one token finishes one reset, by either
        // endpoint.
        reset_tokens_.erase(token);
        TestAccount& a = accounts_.at(email);
        // Completing changes the key and its wrapped master entry and keeps the rest. Wiping
        // replaces the kdf settings and all the material and drops the recovery kit. The salt, the
        // devices and the verified mark stay in both cases.
        if (r.path == "/v1/auth/reset/complete") {
            a.auth_key = text_of(body, "newAuthKey");
            a.material["wrappedMKpw"] = text_of(body, "newWrappedMKpw");
        } else {
            a.auth_key = text_of(body, "authKey");
            a.kdf = body.find("kdf") ? *body.find("kdf") : json::Value();
            a.material = body.find("material") ? *body.find("material") : json::Value();
            a.recovery_kit.reset();
        }
        // Ends every session of the account, unlike a password change. erase() returns the next
        // entry, as the erased iterator may not be advanced.
        for (auto it = tokens_.begin(); it != tokens_.end();) {
            it = it->second == email ? tokens_.erase(it) : std::next(it);
        }
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    return false;
}

}  // namespace orvik::testing
