// The book backup endpoints of the test service. Books belong to the account
// that registered them; another account's request is answered 404.
#include <httplib.h>

#include <regex>

#include "base/timestamp.h"
#include "support/cloud_service/cloud_service.h"

namespace orvik::testing {

namespace {

// Serves the book requests out of the in-memory map of books, and lets a test read or alter that
// map directly. A request passes the path prefix check, then the bearer token check, and only then
// takes the mutex and runs through the method and path cases. Those that name a book in the path
// look it up through one ownership check before touching its blobs or snapshots. A true result
// means an answer has been written, false leaves the request to the caller.
const std::regex kBookPath(R"(/v1/books/([^/]+))");
const std::regex kBlobsCheckPath(R"(/v1/books/([^/]+)/blobs/check)");
// Also matches ".../blobs/check", so the method separates the two: POST is the check, while GET or
// PUT there means a blob with the id "check".
const std::regex kBlobPath(R"(/v1/books/([^/]+)/blobs/([^/]+))");
const std::regex kSnapshotsPath(R"(/v1/books/([^/]+)/snapshots)");
const std::regex kSnapshotPath(R"(/v1/books/([^/]+)/snapshots/([^/]+))");

}  // namespace

// Returns a copy made under the lock, so later requests don't change what the test holds.
std::optional<TestBook> CloudTestService::book(const std::string& book_id) const {
    std::lock_guard lock(mutex_);
    auto it = books_.find(book_id);
    if (it == books_.end()) return std::nullopt;
    return it->second;
}

// Creates the book and the blob when they are missing. A book made this way has no owner yet, and
// the first account to register its id takes it over with its blobs.
void CloudTestService::set_blob(const std::string& book_id, const std::string& blob_id, std::string bytes) {
    std::lock_guard lock(mutex_);
    books_[book_id].blobs[blob_id] = std::move(bytes);
}

bool CloudTestService::book_endpoint(const RecordedRequest& r, httplib::Response& res) {
    if (!r.path.starts_with("/v1/books")) return false;
    // Resolved before the lock below, because std::mutex is not recursive: a method that locks it,
    // such as book(), must not be called from there on.
    const std::optional<std::string> caller = account_of(r);
    if (!caller) {
        answer_error(res, 401, "signed_out", "Your session has ended. Sign in again.");
        return true;
    }
    const json::Value body = r.json();
    std::lock_guard lock(mutex_);
    std::smatch m;
    // Writes the 404 itself, so on null the cases just return true. A missing book and another
    // account's book get the same answer. The pointer is good only under the lock and until the
    // book is erased.
    auto own_book = [&](const std::string& id) -> TestBook* {
        auto it = books_.find(id);
        if (it == books_.end() || it->second.owner != *caller) {
            answer_error(res, 404, "not_found", "No such book.");
            return nullptr;
        }
        return &it->second;
    };

    if (r.method == "POST" && r.path == "/v1/books") {
        const json::Value* id = body.find("bookId");
        const json::Value* wrapped = body.find("wrappedBK");
        if (!id || !id->is_string() || !wrapped || !wrapped->is_string()) {
            answer_error(res, 400, "bad_request", "bookId and wrappedBK are required.");
            return true;
        }
        // Inserts an empty record for a new id, which the empty owner then reveals. The fields are
        // checked first, so a bad request leaves no record behind.
        TestBook& book = books_[id->as_string()];
        if (book.owner.empty()) {
            book.owner = *caller;
            book.wrapped_bk = wrapped->as_string();
        } else if (book.owner != *caller) {
            answer_error(res, 403, "forbidden", "That book belongs to another account.");
            return true;
        }
        // Answers with the stored key, not the one sent: registering with "A" and later with "B"
        // returns "A" both times.
        answer_json(res, json::Value::object({{"wrappedBK", book.wrapped_bk}}));
        return true;
    }
    if (r.method == "GET" && r.path == "/v1/books") {
        json::Array list;
        for (const auto& [id, book] : books_) {
            if (book.owner == *caller) list.push_back(json::Value::object({{"bookId", id}}));
        }
        answer_json(res, json::Value::object({{"books", json::Value(std::move(list))}}));
        return true;
    }
    if (r.method == "POST" && std::regex_match(r.path, m, kBlobsCheckPath)) {
        TestBook* book = own_book(m[1]);
        if (!book) return true;
        json::Array missing;
        // With "a" stored, ids ["a", "b"] gives missing ["b"]. Without an ids array the list is
        // empty, and entries that aren't strings are skipped.
        if (const json::Value* ids = body.find("ids"); ids && ids->is_array()) {
            for (const json::Value& id : ids->as_array()) {
                if (id.is_string() && !book->blobs.contains(id.as_string())) missing.push_back(id);
            }
        }
        answer_json(res, json::Value::object({{"missing", json::Value(std::move(missing))}}));
        return true;
    }
    if ((r.method == "PUT" || r.method == "GET") && std::regex_match(r.path, m, kBlobPath)) {
        TestBook* book = own_book(m[1]);
        if (!book) return true;
        if (r.method == "PUT") {
            book->blobs[m[2]] = r.body;
            answer_json(res, json::Value::object({{"ok", true}}));
            return true;
        }
        auto blob = book->blobs.find(m[2]);
        if (blob == book->blobs.end()) {
            answer_error(res, 404, "not_found", "No such blob.");
            return true;
        }
        res.set_content(blob->second, "application/octet-stream");
        return true;
    }
    if (r.method == "POST" && std::regex_match(r.path, m, kSnapshotsPath)) {
        TestBook* book = own_book(m[1]);
        if (!book) return true;
        json::Value snapshot = body;
        // Replaces any createdAt the client sent; the listing reads this value.
        if (snapshot.is_object()) snapshot.as_object()["createdAt"] = json::Value(now_unix_millis());
        book->snapshots.push_back(std::move(snapshot));
        answer_json(res, json::Value::object({{"ok", true}}));
        return true;
    }
    if (r.method == "GET" && std::regex_match(r.path, m, kSnapshotPath)) {
        TestBook* book = own_book(m[1]);
        if (!book) return true;
        // Ids aren't checked for duplicates on posting, so the earliest snapshot with the id wins
        // here, though the listing shows both.
        for (const json::Value& snapshot : book->snapshots) {
            const json::Value* id = snapshot.find("snapshotId");
            if (id && id->is_string() && id->as_string() == m[2].str()) {
                answer_json(res, snapshot);
                return true;
            }
        }
        answer_error(res, 404, "not_found", "No such snapshot.");
        return true;
    }
    if ((r.method == "GET" || r.method == "DELETE") && std::regex_match(r.path, m, kBookPath)) {
        TestBook* book = own_book(m[1]);
        if (!book) return true;
        if (r.method == "DELETE") {
            // Leaves `book` dangling, so nothing may use it after this.
            books_.erase(m[1].str());
            answer_json(res, json::Value::object({{"ok", true}}));
            return true;
        }
        // Newest first, as the service lists them.
        json::Array snapshots;
        for (auto it = book->snapshots.rbegin(); it != book->snapshots.rend(); ++it) {
            const json::Value* id = it->find("snapshotId");
            const json::Value* blobs = it->find("blobIds");
            const json::Value* size = it->find("totalSize");
            // Three blobIds give a fileCount of 3, a missing list gives 0.
            snapshots.push_back(json::Value::object(
                {{"createdAt", *it->find("createdAt")},
                 {"fileCount", blobs && blobs->is_array() ? json::Value(blobs->as_array().size()) : json::Value(0)},
                 {"id", id ? *id : json::Value()},
                 {"totalSize", size ? *size : json::Value(0)}}));
        }
        answer_json(res, json::Value::object({{"bookId", m[1].str()},
                                              {"snapshots", json::Value(std::move(snapshots))},
                                              {"wrappedBK", book->wrapped_bk}}));
        return true;
    }
    return false;
}

}  // namespace orvik::testing
