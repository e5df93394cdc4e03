// The shared book key and the shared version format against the loopback
// service: the owner's and a member's key, the version list, manifests and
// blobs with everything a hostile service could send instead.
#include <gtest/gtest.h>

#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/shared_files.h"
#include "collab_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using collab::CollabState;

// A version id is thirteen digits, a hyphen and eight lower-case hex digits, and a blob id is 64
// lower-case hex digits. Both end up in request paths, so the checks compare the whole string and
// not just its start.
TEST(SharedVersionFormat, IdsHaveTheirExactForm) {
    EXPECT_TRUE(collab::is_version_id("0001700000000-0a1b2c3d"));
    // The strings near the right form are wrong in one way apiece: upper-case hex, twelve digits,
    // an underscore for the hyphen, seven hex digits, nine hex digits. A check that left out one
    // of these rules would let its string through.
    for (const char* bad : {"", "0001700000000-0A1B2C3D", "001700000000-0a1b2c3d", "0001700000000_0a1b2c3d",
                            "0001700000000-0a1b2c3", "../../x", "0001700000000-0a1b2c3d0"}) {
        EXPECT_FALSE(collab::is_version_id(bad)) << bad;
    }
    EXPECT_TRUE(collab::is_shared_blob_id(std::string(64, 'f')));
    // The fourth string is 62 letters plus "/.", which makes exactly 64 characters, so the length
    // is right and the characters alone must refuse it.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'F'),
                                   std::string(62, 'a') + "/.", std::string()}) {
        EXPECT_FALSE(collab::is_shared_blob_id(bad)) << bad;
    }
    const std::array<std::uint8_t, 4> random{0x0a, 0xbc, 0x00, 0xff};
    // The time is padded to thirteen digits, so 42 becomes 0000000000042, and the bytes 0a bc 00
    // ff keep their leading zeros as 0abc00ff. Without the padding the id would fail
    // is_version_id.
    EXPECT_EQ(collab::version_id_from(42, random), "0000000000042-0abc00ff");
    // Ties the maker to the checker: an id made here is later put in paths that refuse what
    // is_version_id refuses.
    EXPECT_TRUE(collab::is_version_id(collab::new_version_id()));
}

TEST(SharedVersionFormat, ReadingPassesOverHostileEntries) {
    const std::string blob(64, 'a');
    const json::Value manifest = json::parse(R"({"files":[
        {"path":"book.json","blob":")" + blob + R"("},
        {"path":"scenes/a.json","blob":")" + std::string(64, 'b') + R"("},
        {"path":"scenes/a.json","blob":")" + std::string(64, 'c') + R"("},
        {"path":"scenes/../x.json","blob":")" + blob + R"("},
        {"path":"/etc/passwd","blob":")" + blob + R"("},
        {"path":"manifest.json","blob":")" + blob + R"("},
        {"path":"manuscript/","blob":")" + blob + R"("},
        {"path":"manuscript/a/./b.png","blob":")" + blob + R"("},
        {"path":"scenes/b.json","blob":"../../escape"},
        {"path":"scenes/a.json/x.json","blob":")" + blob + R"("},
        {"path":"manuscript/)" + std::string(256, 'n') + R"(","blob":")" + blob + R"("},
        {"path":"manuscript/)" + std::string(255, 'n') + R"(","blob":")" + blob + R"("},
        {"path":"scenes/c.json","blob":7},
        "not an object"]})");
    // The tolerant reader sorts entries three ways: usable ones go to files, those with a bad name
    // or blob id go to passed_over with a reason, and those without a string blob, or that aren't
    // objects, appear in neither.
    const collab::VersionFiles read = collab::read_version_files(manifest);
    // Of two entries for scenes/a.json the later one wins, so the blob is the c's and not the b's.
    // A last part of 255 bytes is kept, while the one of 256 is passed over below.
    EXPECT_EQ(read.files, (collab::VersionFileList{{"book.json", blob},
                                                   {"manuscript/" + std::string(255, 'n'), blob},
                                                   {"scenes/a.json", std::string(64, 'c')}}));
    std::vector<std::pair<std::string, std::string>> passed;
    for (const auto& file : read.passed_over) passed.emplace_back(file.path, std::string(file.reason));
    const std::string name(collab::kNotAFileNameReason);
    // The order is by path, not by place in the manifest: /etc/passwd is the fifth entry there and
    // comes first here. The entry with blob 7 and the bare string are missing because they are
    // dropped without a reason.
    EXPECT_EQ(passed, (std::vector<std::pair<std::string, std::string>>{
                          {"/etc/passwd", name},
                          {"manifest.json", name},
                          {"manuscript/", name},
                          {"manuscript/a/./b.png", name},
                          {"manuscript/" + std::string(256, 'n'), name},
                          {"scenes/../x.json", name},
                          {"scenes/a.json/x.json", name},
                          {"scenes/b.json", std::string(collab::kBadBlobIdReason)}}));
    // Where the version becomes a book whole or not at all, a name outside
    // the set or a file whose blob isn't a blob id refuses it.
    const records::ErrorBody outside = body_of([&] { collab::read_whole_version_files(manifest); });
    // The manifest that gave three usable files above is refused outright here. It also holds a
    // bad blob id, for scenes/b.json, but the error reported is the one about names.
    EXPECT_EQ(outside.message, "A shared book contains a file name that isn't allowed.");
    for (const std::string bad : {"../../escape", "", "ABC"}) {
        // The tolerant reader passes over "manuscript/" for its name, yet with that entry standing
        // first the expected error is still the one about the blob id of scenes/b.json.
        const json::Value damaged = json::parse(R"({"files":[{"path":"manuscript/","blob":")" + blob +
                                                R"("},{"path":"scenes/b.json","blob":")" + bad + R"("}]})");
        const records::ErrorBody e = body_of([&] { collab::read_whole_version_files(damaged); });
        EXPECT_EQ(e.code, "error") << bad;
        EXPECT_EQ(e.message, collab::kBadBlobIdText) << bad;
    }
    // A manifest of the wrong shape, an array or one whose "files" is an object, reads as having
    // no files instead of throwing. A caller can't tell it from an empty version by the file list.
    EXPECT_TRUE(collab::read_version_files(json::parse("[1,2]")).files.empty());
    const collab::VersionFiles object = collab::read_version_files(json::parse(R"({"files":{}})"));
    EXPECT_TRUE(object.files.empty());
    EXPECT_TRUE(object.passed_over.empty());
}

TEST(SharedVersionFormat, ManifestTextAndRecord) {
    CollabState s;
    s.book_id = "b1";
    s.collab_id = "collab-b1";
    const std::string a(64, 'a');
    const collab::VersionFileList files{{"scenes/x.json", a}, {"book.json", a}};
    // The whole text is compared, so key order counts: keys are alphabetical and files go by path,
    // book.json first although it is given second. The time is an argument, which keeps the text
    // repeatable, and with no replaced files there is no "replaced" key.
    EXPECT_EQ(collab::version_manifest_text(s, files, "2024-05-01T10:00:00+00:00"),
              R"({"appVersion":"1.0.4","bookId":"b1","collabId":"collab-b1","createdAt":"2024-05-01T10:00:00+00:00","files":[{"blob":")" +
                  a + R"(","path":"book.json"},{"blob":")" + a + R"(","path":"scenes/x.json"}],"format":1})");
    const json::Value record = collab::version_record("0000000000001-00000000", std::nullopt, "bWFu", files, 12, "ada");
    // Both files have the same content, so blobIds names the blob once. A version without a parent
    // carries parentId as null instead of leaving it out, and the size 12 is taken as given, not
    // worked out from the files.
    EXPECT_EQ(json::to_compact(record),
              R"({"authorName":"ada","blobIds":[")" + a +
                  R"("],"manifest":"bWFu","parentId":null,"snapshotId":"0000000000001-00000000","totalSize":12})");
}

// A version kept out that carried earlier members' changes names them in
// elements of the same path before its own, which a reader before them
// takes as the entry (the last of a path): read back, they are its earlier
// authors.
TEST(SharedVersionFormat, ReplacedEntriesNameTheEarlierAuthors) {
    CollabState s;
    s.book_id = "b1";
    s.collab_id = "collab-b1";
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string c(64, 'c');
    const collab::VersionFileList files{{"manuscript/n.txt", a}};
    // The entry reads from newest to oldest: blob b by cal is the one replaced, and c by bob is
    // what cal's change had been built on.
    const collab::ReplacedFiles replaced{{"manuscript/n.txt", {b, "cal", {{c, "bob"}}}}};
    const std::string text = collab::version_manifest_text(s, files, "2024-05-01T10:00:00+00:00", replaced);
    // In the text the order is turned round, bob's element first and cal's last, so a reader that
    // keeps the last element of a path still ends up with cal's.
    EXPECT_NE(
        text.find(R"("replaced":[{"author":"bob","blob":")" + c +
                  R"(","path":"manuscript/n.txt"},{"author":"cal","blob":")" + b + R"(","path":"manuscript/n.txt"}])"),
        std::string::npos)
        << text;
    const collab::VersionFiles read = collab::read_version_files(json::parse(text));
    // Two elements share one path, so they fold into a single entry: the last gives blob and
    // author, and the one before it goes to earlier.
    ASSERT_EQ(read.replaced.size(), 1u);
    const collab::ReplacedEntry& entry = read.replaced.at("manuscript/n.txt");
    EXPECT_EQ(entry.blob, b);
    EXPECT_EQ(entry.author, "cal");
    EXPECT_EQ(entry.earlier, (std::vector<collab::ChangeBy>{{c, "bob"}}));
    // Without earlier authors, one element as before.
    const std::string alone =
        collab::version_manifest_text(s, files, "2024-05-01T10:00:00+00:00", {{"manuscript/n.txt", {b, "cal", {}}}});
    // The match includes both brackets of the array, so it also proves that no second element is
    // written.
    EXPECT_NE(alone.find(R"("replaced":[{"author":"cal","blob":")" + b + R"(","path":"manuscript/n.txt"}])"),
              std::string::npos)
        << alone;
}

// Gives each test an owner whose book is already shared, with the state that sharing left on disk.
// Tests add members and versions themselves.
class SharedBookKeyTest : public CollabTest {
protected:
    // The order matters: the book folder must exist before collab_enable can share it, and the
    // state can be read only after that command has written it. The read result is dereferenced
    // unchecked, so a failed enable breaks the setup here.
    void SetUp() override {
        owner_ = &client("ada@example.com");
        make_book(owner_->library(), "Harbour.orvikproj", "book-h");
        ok("collab_enable", args({{"folderName", "Harbour.orvikproj"}}));
        state_ = *collab::read_collab_state(owner_->app_folder(), "book-h");
    }
    CollabClient* owner_ = nullptr;
    // A copy taken at setup, which later pushes don't update. Tests also pass it with a member's
    // context: it says which book and whose, while the context says who is asking.
    CollabState state_;
};

// The two keys arrive in different wrappings, the owner's sealed under the master key and a
// member's sealed to the member's public key, and must still open to the same bytes.
TEST_F(SharedBookKeyTest, OwnerAndMemberRecoverTheSameKey) {
    const collab::CollabContext owner_context = context_of(*owner_);
    const collab::SharedBookInfo owner_key = collab::fetch_shared_book_info(owner_context, state_);
    EXPECT_EQ(owner_key.info.find("role")->as_string(), "owner");

    CollabClient& bea = client("bea@example.com");
    share_with(*owner_, state_.collab_id, bea, "editor");
    // Sharing makes requests of its own, so the record is cleared to leave just those of the
    // member's key fetch.
    service_.clear_requests();
    const collab::SharedBookInfo member_key = collab::fetch_shared_book_info(context_of(bea), state_);
    EXPECT_TRUE(member_key.book_key == owner_key.book_key);
    std::vector<std::string> paths;
    for (const auto& r : service_.requests()) paths.push_back(r.method + " " + r.path);
    // The info request has to come first, because the role in its answer decides how the key is
    // opened. A member then needs a second request, to /v1/me.
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /v1/shared/" + state_.owner_handle + "/books/collab-book-h/info",
                                               "GET /v1/me"}));
}

// Only the exact role "owner" leads to the master key. Anything else, such as "Owner" or null, is
// opened as a member's key, which fails on data wrapped for the owner.
TEST_F(SharedBookKeyTest, DamagedKeysAndRolesTakeTheirPaths) {
    CollabClient& bea = client("bea@example.com");
    share_with(*owner_, state_.collab_id, bea, "cowriter");
    const collab::CollabContext context = context_of(*owner_);
    const collab::SharedBookInfo key = collab::fetch_shared_book_info(context, state_);
    auto pub = crypto::base64_decode(service_.account(bea.email)->material.find("pub")->as_string());
    // Seals n bytes properly, to bea's real public key and with the right associated data, so
    // opening succeeds and the length check is what refuses 31 or 33 bytes.
    auto sealed_of = [&](std::size_t n) {
        std::vector<std::uint8_t> plain(n, 7);
        return crypto::base64_encode(
            cloud::seal_to_public_key(*pub, plain, cloud::as_bytes(cloud::shared_book_key_ad(state_.collab_id))));
    };
    struct Case {
        std::string name;
        const CollabClient* who;
        json::Value info;
        std::string code, message;
    };
    const std::string crypto_short = "Unreadable data: too short";
    // An override changes just the fields it names and leaves the rest of the info as it was. A
    // null wrappedBK therefore keeps the caller's own role and counts as empty data, hence "too
    // short" on both paths.
    const std::vector<Case> cases = {
        {"owner without wrappedBK", owner_, json::parse(R"({"wrappedBK":null})"), "crypto", crypto_short},
        {"member without wrappedBK", &bea, json::parse(R"({"wrappedBK":null})"), "crypto", crypto_short},
        {"not base64", owner_, json::parse(R"({"wrappedBK":"***"})"), "error", "Morvane Cloud sent something unreadable."},
        // The owner's SealedBlob read as a SealedBox: its bytes after the
        // would-be public key don't start with the version byte.
        {"Owner in another case is a member", owner_, json::parse(R"({"role":"Owner"})"), "crypto",
         "Unreadable data: unknown version"},
        {"no role is a member", owner_, json::parse(R"({"role":null})"), "crypto", "Unreadable data: unknown version"},
        {"member key of 31 bytes", &bea, json::Value::object({{"wrappedBK", sealed_of(31)}}), "error",
         std::string(collab::kDamagedShareText)},
        {"member key of 33 bytes", &bea, json::Value::object({{"wrappedBK", sealed_of(33)}}), "error",
         std::string(collab::kDamagedShareText)},
    };
    for (const Case& c : cases) {
        service_.set_info_override(state_.collab_id, c.info);
        service_.clear_requests();
        const collab::CollabContext who = context_of(*c.who);
        const records::ErrorBody e = body_of([&] { collab::fetch_shared_book_info(who, state_); });
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.message, c.message) << c.name;
        const bool asked_me = !service_.requests_to("/v1/me").empty();
        const json::Value* role = c.info.find("role");
        // Every overridden role in the table is something other than "owner", so having one means
        // the member path. That path asks /v1/me before it looks at the key: bea's null wrappedBK
        // still costs the request, while the owner's doesn't.
        EXPECT_EQ(asked_me, c.who == &bea || (role != nullptr)) << c.name;
    }
    // The owner's key of the wrong length.
    service_.set_info_override(
        state_.collab_id,
        json::Value::object({{"role", "owner"},
                             {"wrappedBK", crypto::base64_encode(cloud::seal(context.master_key.span(),
                                                                              std::vector<std::uint8_t>(31, 1),
                                                                              cloud::as_bytes(cloud::book_key_ad(state_.collab_id))))}}));
    const collab::CollabContext owner_context = context_of(*owner_);
    // The 31 bytes were sealed correctly under the owner's master key, so again the length alone
    // is wrong. The owner gets the text of the key unwrapping here, not the damaged-share text a
    // member gets.
    EXPECT_EQ(body_of([&] { collab::fetch_shared_book_info(owner_context, state_); }).message,
              "Unreadable data: wrapped key has the wrong length");
    (void)key;
}

TEST_F(SharedBookKeyTest, VersionListPathsAndTooOld) {
    const collab::CollabContext context = context_of(*owner_);
    const std::string first = push_files(*owner_, state_, {{"book.json", R"({"title":"Harbour"})"}});
    service_.clear_requests();
    // Pushing didn't touch state_, whose last_snapshot is still unset, so the request has no
    // "after" and the answer holds the full list.
    auto entries = collab::read_version_list(collab::list_shared_versions(context, state_));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, first);
    EXPECT_EQ(entries[0].author_role, "owner");
    EXPECT_EQ(entries[0].author_name, "ada");
    EXPECT_EQ(service_.requests().back().target, collab::shared_book_path(state_) + "/snapshots");

    CollabState after = state_;
    after.last_snapshot = first;
    // The version named in "after" is not part of the answer, so a client that already has the
    // newest one gets an empty list.
    EXPECT_TRUE(collab::read_version_list(collab::list_shared_versions(context, after)).empty());
    EXPECT_EQ(service_.requests().back().target, collab::shared_book_path(state_) + "/snapshots?after=" + first);

    // Once the service no longer knows the version named in "after", it can't say what came later.
    // That must surface as too_old and not as an empty list, which would look like being up to
    // date.
    service_.forget_version(state_.collab_id, first);
    const records::ErrorBody gone = body_of([&] { collab::list_shared_versions(context, after); });
    EXPECT_EQ(gone.code, "too_old");
    EXPECT_EQ(gone.message, collab::kTooOldText);
    EXPECT_TRUE(gone.extra.is_null());

    // "base_gone" from the info request passes unchanged; the list still comes.
    service_.script("GET", collab::shared_book_path(state_) + "/info",
                    {.status = 410, .body = R"({"error":"base_gone","message":"gone"})"});
    // Key and version list come back as separate results, so a failed info request doesn't hide
    // the list. state_ names no last version, so the forgotten one doesn't make this list too_old.
    const collab::LoadedBook loaded = collab::load_shared_book_key(context, state_);
    ASSERT_TRUE(std::holds_alternative<records::ErrorBody>(loaded.key));
    EXPECT_EQ(std::get<records::ErrorBody>(loaded.key).code, "base_gone");
    ASSERT_TRUE(std::holds_alternative<json::Value>(loaded.versions));

    // A stored lastSnapshot that isn't a version id never reaches a path.
    after.last_snapshot = "../../x";
    service_.clear_requests();
    EXPECT_EQ(body_of([&] { collab::list_shared_versions(context, after); }).message, collab::kBadVersionIdText);
    EXPECT_TRUE(service_.requests().empty());
}

// An entry with an id of the wrong form stays in the list: the sync passes
// it over, but must still push on top of it when it is the newest.
TEST_F(SharedBookKeyTest, VersionListEntriesDefaultsAndBadIds) {
    const auto entries = collab::read_version_list(
        json::parse(R"({"snapshots":[{"id":"0000000000001-00000000"},{"id":"../x","authorRole":"owner"},
                        {"id":7},{"id":"0000000000002-00000000","authorRole":5,"authorName":"Bea"}]})"));
    // All four entries stay, including the one whose id is the number 7, which reads as an empty
    // id. A missing or non-text role becomes "viewer", so unclear data never grants the right to
    // write, and a missing name becomes "Someone".
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].author_role, "viewer");
    EXPECT_EQ(entries[0].author_name, "Someone");
    EXPECT_EQ(entries[1].id, "../x");
    EXPECT_EQ(entries[1].author_role, "owner");
    EXPECT_EQ(entries[2].id, "");
    EXPECT_EQ(entries[3].author_role, "viewer");
    EXPECT_EQ(entries[3].author_name, "Bea");
    EXPECT_TRUE(collab::read_version_list(json::parse(R"({"snapshots":{}})")).empty());
}

TEST_F(SharedBookKeyTest, ManifestsAndBlobsAreCheckedWhenFetched) {
    const collab::CollabContext context = context_of(*owner_);
    const collab::SharedBookInfo key = collab::fetch_shared_book_info(context, state_);
    const std::string version = push_files(*owner_, state_, {{"book.json", R"({"title":"Harbour"})"}});
    const collab::VersionManifest manifest = collab::fetch_version_manifest(context, state_, key.book_key.span(), version);
    const collab::VersionFileList files = collab::read_version_files(manifest.manifest).files;
    ASSERT_EQ(files.size(), 1u);
    const std::string blob = files.at("book.json");
    // The last argument is a blob id, the content of one file, and not a version id.
    const auto content = collab::fetch_shared_version(context, state_, key.book_key.span(), blob);
    EXPECT_EQ(std::string(content.begin(), content.end()), R"({"title":"Harbour"})");

    // Manifests: absent, followed by a line break, followed by other text.
    auto add_manifest = [&](std::optional<std::string> plain) {
        // The id is made before the record because sealing the manifest takes it too: the record
        // and the sealed text must carry the same one.
        const std::string id = collab::new_version_id();
        json::Value record = json::Value::object({{"snapshotId", id}});
        if (plain) record.as_object()["manifest"] = json::Value(collab::seal_version_manifest(key.book_key.span(), state_, id, *plain));
        service_.add_shared_version(state_.collab_id, owner_->email, record);
        return id;
    };
    const std::string absent = add_manifest(std::nullopt);
    EXPECT_EQ(body_of([&] { collab::fetch_version_manifest(context, state_, key.book_key.span(), absent); }).message,
              "Unreadable data: too short");
    // White space after the JSON is accepted, but the stray x below is not. That text decrypts
    // well and fails as JSON, so its code is "error" and not "crypto".
    const std::string newline = add_manifest("{\"files\":[]}\n");
    EXPECT_TRUE(collab::fetch_version_manifest(context, state_, key.book_key.span(), newline).manifest.is_object());
    const std::string trailing = add_manifest("{\"files\":[]}x");
    const records::ErrorBody damaged = body_of([&] { collab::fetch_version_manifest(context, state_, key.book_key.span(), trailing); });
    EXPECT_EQ(damaged.code, "error");
    EXPECT_TRUE(damaged.message.starts_with(collab::kDamagedListPrefix)) << damaged.message;
    EXPECT_EQ(body_of([&] { collab::fetch_version_manifest(context, state_, key.book_key.span(), "x/../y"); }).message,
              collab::kBadVersionIdText);

    // Blobs: sealed for another id, content of another id, upper-case id, tampered.
    const std::string other = std::string(64, 'e');
    // Sealing takes the blob id along with the key. Content sealed for the e's but served under
    // the id of book.json therefore fails to open, even though key and book are right.
    const auto sealed_other = cloud::seal_blob(key.book_key.span(), state_.collab_id, other, cloud::as_bytes("x"));
    service_.set_shared_blob(state_.collab_id, blob, std::string(sealed_other.begin(), sealed_other.end()));
    EXPECT_EQ(body_of([&] { collab::fetch_shared_version(context, state_, key.book_key.span(), blob); }).code, "crypto");
    // Here the seal and the id served agree, so the blob opens. What fails is the later check of
    // content against id, since "x" doesn't have 64 e's as its id, and the code is "damaged"
    // instead of "crypto".
    const auto sealed_wrong = cloud::seal_blob(key.book_key.span(), state_.collab_id, other, cloud::as_bytes("x"));
    service_.set_shared_blob(state_.collab_id, other, std::string(sealed_wrong.begin(), sealed_wrong.end()));
    const records::ErrorBody mismatch = body_of([&] { collab::fetch_shared_version(context, state_, key.book_key.span(), other); });
    EXPECT_EQ(mismatch.code, "damaged");
    EXPECT_EQ(mismatch.message, collab::kBlobMismatchText);
    service_.clear_requests();
    std::string upper = blob;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(body_of([&] { collab::fetch_shared_version(context, state_, key.book_key.span(), upper); }).message,
              collab::kBadBlobIdText);
    EXPECT_TRUE(service_.requests().empty()) << "a refused id is never sent";

    // An upload answered 2xx with an empty body is a failure.
    service_.script("PUT", collab::shared_blob_path(state_, other), {.status = 200, .body = ""});
    EXPECT_EQ(body_of([&] { collab::upload_shared_blob(collab::shared_blob_path(state_, other), context.token.view(), sealed_wrong); }).code,
              "error");
    // A connection cut half way through the answer is "offline".
    service_.script("GET", collab::shared_blob_path(state_, other), {.status = 200, .drop_connection = true});
    // A cut download counts as "offline", unlike an upload whose answer breaks off, which is a
    // plain "error".
    EXPECT_EQ(body_of([&] { collab::fetch_shared_version(context, state_, key.book_key.span(), other); }).code, "offline");
}

// An upload answered 2xx counts only once its answer has been read to the end.
TEST(SharedVersionFormat, OnlyNamesOfFilesNameSharedFiles) {
    for (const char* path : {"book.json", "comments.json", "scenes/a.json", "scenes/sub/a.json", "manuscript/a.png",
                             "manuscript/.hidden/a.png", "manuscript/a..png"}) {
        // The two checks are compared with each other, so for ordinary paths they must agree. Dots
        // inside a name, as in .hidden or a..png, are not steps to another folder.
        EXPECT_EQ(exchange::names_shared_file(path), exchange::is_shared_file_name(path)) << path;
    }
    // These fail on an empty part, as a closing slash leaves, on a part that is "." or "..", or on
    // a leading slash.
    for (const char* path : {"manuscript/", "manuscript/.", "manuscript/./a.png", "manuscript/a/", "scenes/./",
                             "scenes/a/./b.json", "scenes/../x.json", "/etc/passwd"}) {
        EXPECT_FALSE(exchange::names_shared_file(path)) << path;
    }
    // What no folder can hold: a part over 255 bytes, a whole of 4096 or more.
    EXPECT_TRUE(exchange::names_shared_file("manuscript/" + std::string(255, 'a') + "/b"));
    // The limit of 255 bytes holds for a folder in the middle of the path as well as for the last
    // part.
    EXPECT_FALSE(exchange::names_shared_file("manuscript/" + std::string(256, 'a') + "/b"));
    // Grows the path to exactly 4095 bytes with parts of at most 200, so the limit on a part never
    // interferes. From 10 bytes, twenty steps of 201 reach 4030, and the last adds a slash and 64
    // letters.
    std::string deep = "manuscript";
    while (deep.size() < 4095) deep += "/" + std::string(std::min<std::size_t>(200, 4094 - deep.size()), 'd');
    ASSERT_EQ(deep.size(), 4095u);
    EXPECT_TRUE(exchange::names_shared_file(deep));
    // One more byte makes 4096. The last part is then just 65 bytes long, so the length of the
    // whole is what refuses it.
    EXPECT_FALSE(exchange::names_shared_file(deep + "e"));
}

TEST_F(SharedBookKeyTest, AnUploadAnswerNotReadToItsEndIsAnError) {
    const collab::CollabContext context = context_of(*owner_);
    const collab::SharedBookInfo key = collab::fetch_shared_book_info(context, state_);
    const std::string id(64, 'd');
    const auto sealed = cloud::seal_blob(key.book_key.span(), state_.collab_id, id, cloud::as_bytes("x"));
    const std::string path = collab::shared_blob_path(state_, id);
    // The limits are shared by all cloud requests, so they are saved here and put back at the end.
    // The loop uses EXPECT and not ASSERT, because an early return would leave the short timeout
    // in force for later tests.
    const cloud::CloudLimits saved = cloud::cloud_limits();
    // The answer that times out stops until the upload has given up; the
    // part that does come must come within the limit, which a busy machine
    // still manages in a few seconds.
    HeldAnswers answers;
    const std::shared_future<void> held = answers.held();
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::size_t max_blob_body;
        std::string message;  // empty: the HTTP library's own text
    };
    // The half that arrives ("12") is JSON in itself.
    const std::vector<Case> cases{
        {"timed out", {.status = 200, .body = "1234", .body_stall = std::chrono::milliseconds(1), .held = held}, 1u << 20, ""},
        {"over the cap", {.status = 200, .body = std::string(200, ' ') + "{}"}, 100, "the answer is larger than 100 bytes"},
    };
    for (const Case& c : cases) {
        // Each case starts from the saved limits, so the cap of one doesn't carry over into the
        // next.
        cloud::CloudLimits limits = saved;
        limits.transfer_timeout = std::chrono::milliseconds(3000);
        // The second answer is 200 spaces and "{}", 202 bytes of valid JSON against a cap of 100,
        // so size is its sole fault. The first is 4 bytes against a cap of about a million, so
        // just the timeout can stop it.
        limits.max_blob_body = c.max_blob_body;
        cloud::set_cloud_limits(limits);
        service_.script("PUT", path, c.answer);
        const records::ErrorBody e = body_of([&] { collab::upload_shared_blob(path, context.token.view(), sealed); });
        EXPECT_EQ(e.code, "error") << c.name;
        if (!c.message.empty()) { EXPECT_EQ(e.message, c.message) << c.name; }
        // The text for a timeout comes from the HTTP library and may vary, so for that case it is
        // enough that there is one.
        EXPECT_FALSE(e.message.empty()) << c.name;
        EXPECT_TRUE(e.extra.is_null()) << c.name;
    }
    // Released only after the loop, so the stalled answer can't finish while the upload is still
    // waiting, which would turn the timeout into a success.
    answers.let_go();
    cloud::set_cloud_limits(saved);
}

}  // namespace
}  // namespace orvik::testing
