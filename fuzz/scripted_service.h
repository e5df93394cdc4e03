#pragma once
// A stand-in for the cloud service in the fuzzing process, put in place of
// the network (cloud/transport.h): its answers come from the input. The
// input is a list of routes, each
//     u16 length, the path (as the request names it, query included)
//     u16 status (0: the exchange failed before an answer)
//     u32 length, the body
// (big-endian, a length past the end of the input is cut to it); a request
// gets the answer of the first route of its path, and each route answers
// once but the last of a path, which answers every later request of it: the
// next request of that path gets the next route of it. A request of a path
// without a route is answered 404 {"error":"not_found"}. As the network
// would, an answer above the request's body cap is cut there and marked too
// large. The requests are kept, for the targets' checks.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_get.h"
#include "cloud/api.h"
#include "cloud/transport.h"
#include "fuzz_support.h"
#include "json/value.h"
#include "json/writer.h"

namespace orvik::fuzz {

struct ScriptedAnswer {
    int status = 200;
    std::string body;
};

class ScriptedService {
public:
    //! The address the stand-in answers for.
    static constexpr std::string_view kBaseUrl = "https://cloud.fuzz.invalid";

    ScriptedService() {
        ORVIK_FUZZ_CHECK(::setenv("MORVANE_CLOUD_URL", std::string(kBaseUrl).c_str(), 1) == 0);
        cloud::set_cloud_transport([this](const HttpRequest& request) { return answer(request); });
    }
    ~ScriptedService() { cloud::set_cloud_transport({}); }
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    //! Replaces the routes with those of the input; forgets the requests.
    void load(std::string_view input) {
        std::lock_guard lock(mutex_);
        routes_.clear();
        requests_.clear();
        while (!input.empty()) {
            const std::string path(take_bytes(input, take_number(input, 2)));
            ScriptedAnswer a;
            a.status = static_cast<int>(take_number(input, 2));
            a.body = std::string(take_bytes(input, take_number(input, 4)));
            routes_[path].push_back(std::move(a));
        }
        for (auto& [path, answers] : routes_) std::reverse(answers.begin(), answers.end());
    }

    //! The requests so far: method and path.
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    //! One route in the input's form.
    static std::string route(std::string_view path, int status, std::string_view body) {
        std::string out;
        put_number(out, path.size(), 2);
        out += path;
        put_number(out, static_cast<std::uint64_t>(status), 2);
        put_number(out, body.size(), 4);
        out += body;
        return out;
    }
    static std::string route(std::string_view path, const json::Value& body) {
        return route(path, 200, json::to_compact(body));
    }

private:
    HttpExchange answer(const HttpRequest& request) {
        std::lock_guard lock(mutex_);
        std::string path = request.url.starts_with(kBaseUrl) ? request.url.substr(kBaseUrl.size()) : request.url;
        requests_.emplace_back(request.method, path);
        HttpExchange exchange;
        auto it = routes_.find(path);
        if (it == routes_.end() || it->second.empty()) {
            note("not held", request.method + " " + path);
            exchange.status = 404;
            exchange.body = R"({"error":"not_found","message":"Not found."})";
            return exchange;
        }
        ScriptedAnswer a = it->second.back();
        if (it->second.size() > 1) it->second.pop_back();
        if (a.status == 0) {
            exchange.failure = HttpFailure::Transport;
            exchange.failure_text = "connection reset";
            return exchange;
        }
        exchange.status = a.status;
        exchange.body = std::move(a.body);
        if (exchange.body.size() > request.limits.max_body_bytes) {
            exchange.body.resize(request.limits.max_body_bytes);
            exchange.failure = HttpFailure::TooLarge;
            exchange.failure_text = "the answer is too large";
        }
        return exchange;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<ScriptedAnswer>> routes_;
    std::vector<std::pair<std::string, std::string>> requests_;
};

}  // namespace orvik::fuzz
