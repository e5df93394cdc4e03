#pragma once
// Two people on one loopback cloud service, each with a home of their own
// (library, application folder) and a dispatcher of their own (so a session
// of their own), calling the real commands. The environment is pointed at a
// person's home before each of their calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/all_commands.h"
#include "app/cloud_state.h"
#include "base/secret.h"
#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/collab/sync_notes.h"
#include "cloud/credentials.h"
#include "cloud/crypto.h"
#include "cloud/session.h"
#include "dispatch/harness.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/cloud_crypto.h"
#include "short_pauses.h"
#include "support/cloud_service/cloud_service.h"
#include "support/cloud_service/cloud_test_setting.h"
#include "support/hang_limit.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::testing {

//! What the author reads of a sync's note of the kind about `path` and
//! `member`, so that a test names the note rather than its sentence.
inline std::string said(collab::NoteKind kind, const std::string& path, const std::string& member,
                        std::string_view detail = {}) {
    return collab::note_text({kind, path, member, std::string(detail)});
}

inline json::Value paragraph(const std::string& text) {
    return json::Value::object(
        {{"type", "paragraph"},
         {"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", text}})})}});
}

inline json::Value scene_file(const std::string& id, const std::vector<std::string>& paragraphs) {
    json::Array nodes;
    for (const auto& p : paragraphs) nodes.push_back(paragraph(p));
    return json::Value::object({{"schemaVersion", 1},
                                {"id", id},
                                {"wordCount", 0},
                                {"updatedAt", "2024-01-01T00:00:00+00:00"},
                                {"doc", json::Value::object({{"type", "doc"}, {"content", json::Value(std::move(nodes))}})}});
}

//! The texts of a list of the answer ("warnings", "conflicts"); none for a
//! value that is no list.
inline std::vector<std::string> texts(const json::Value& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& v : list.as_array()) out.push_back(v.as_string());
    return out;
}

inline std::vector<std::string> paragraphs_of(const json::Value& scene) {
    std::vector<std::string> out;
    const json::Value* doc = scene.find("doc");
    if (!doc || !doc->find("content")) return out;
    for (const auto& node : doc->find("content")->as_array()) {
        std::string t;
        if (const json::Value* content = node.find("content")) {
            for (const auto& child : content->as_array()) t += child.find("text")->as_string();
        }
        out.push_back(t);
    }
    return out;
}

class Person {
public:
    Person(std::string name, std::string email, TempStorage home = TempStorage::Disk)
        : name_(std::move(name)), email_(std::move(email)), dir_(home) {
        app::register_all_commands(harness_.registry());
    }
    const std::string& name() const { return name_; }
    const std::string& email() const { return email_; }
    std::filesystem::path home() const { return dir_.path(); }
    std::filesystem::path library() const { return home() / "Documents" / "Orvik Author"; }
    std::filesystem::path app_folder() const { return home() / ".local" / "share" / "com.pelmo.orvik-author"; }
    DispatchHarness& harness() { return harness_; }

    // Points the environment at this person's home for the next calls.
    void use(EnvironmentGuard& env) const {
        env.set("HOME", home().string());
        env.set("XDG_CONFIG_HOME", (home() / ".config").string());
        env.set("XDG_DATA_HOME", (home() / ".local" / "share").string());
        env.set("USER", name_);
    }

private:
    std::string name_;
    std::string email_;
    TempDir dir_;
    DispatchHarness harness_;
};

class TwoPeopleTest : public ::testing::Test {
protected:
    TwoPeopleTest() = default;
    // Ann's and Bob's homes where `homes` says.
    explicit TwoPeopleTest(TempStorage homes)
        : ann_{"ann", "ann@example.com", homes}, bob_{"bob", "bob@example.com", homes} {}

    dispatch::Answer call(Person& who, const std::string& command, const json::Value& args) {
        who.use(env_);
        return who.harness().call(command, json::to_compact(args));
    }
    PendingCall start(Person& who, const std::string& command, const json::Value& args) {
        who.use(env_);
        return who.harness().start(make_request(command, dispatch::Payload::json(args)));
    }
    json::Value ok(Person& who, const std::string& command, const json::Value& args) {
        const dispatch::Answer a = call(who, command, args);
        EXPECT_EQ(a.kind, dispatch::AnswerKind::Json) << who.name() << " " << command << ": " << a.body;
        return a.kind == dispatch::AnswerKind::Json ? json::parse(a.body) : json::Value();
    }
    // "code: message" of a call that must fail.
    std::string error(Person& who, const std::string& command, const json::Value& args) {
        const dispatch::Answer a = call(who, command, args);
        EXPECT_EQ(a.kind, dispatch::AnswerKind::Rejection) << who.name() << " " << command << ": " << a.body;
        if (a.kind != dispatch::AnswerKind::Rejection) return "";
        const json::Value body = json::parse(a.body);
        if (!body.is_object()) return a.body;
        return body.find("code")->as_string() + ": " + body.find("message")->as_string();
    }

    void sign_up(Person& who) {
        ok(who, "cloud_signup", json::Value::object({{"email", who.email()}, {"password", "correct horse battery"}}));
        const auto code = service_.verification_code(who.email());
        ASSERT_TRUE(code);
        ok(who, "cloud_verify", json::Value::object({{"email", who.email()}, {"code", *code}}));
    }

    // sign_up for a test that makes the same people again and again: the
    // first time through the commands, later the account as it was made put
    // on this test's service, and a session of its own installed on the
    // person's computer as the verification installs it. The password's
    // keys (a hashing slow by design) are derived once per test program.
    void sign_up_once(Person& who) {
        struct Made {
            TestAccount account;
            SecretKey master_key;
        };
        static std::map<std::string, Made> made;
        app::CloudState& state = who.harness().app().state<app::CloudState>();
        who.use(env_);
        if (const auto it = made.find(who.email()); it != made.end()) {
            TestAccount account = it->second.account;
            account.devices = {{cloud::device_id(who.harness().app()), cloud::device_name()}};
            service_.add_account(std::move(account));
            cloud::adopt_session(
                who.harness().app(), state,
                cloud::Session{who.email(), SecretText(service_.sign_in(who.email())), it->second.master_key});
            return;
        }
        sign_up(who);
        if (::testing::Test::HasFatalFailure()) return;
        const auto account = service_.account(who.email());
        const auto session = cloud::current_session(who.harness().app(), state);
        ASSERT_TRUE(account && session);
        made.emplace(who.email(), Made{*account, session->master_key});
    }

    // A new book of the person: its folder; book_id_ and scene_id_ are set.
    std::string create_book(Person& who, const std::string& title) {
        const json::Value created = ok(who, "create_project", json::Value::object({{"title", title},
                                                                                  {"subtitle", ""},
                                                                                  {"author", who.name()},
                                                                                  {"synopsis", ""},
                                                                                  {"bookType", "novel"}}));
        const json::Value& manifest = created.as_array()[0];
        book_id_ = manifest.find("id")->as_string();
        scene_id_ = manifest.find("structure")->as_array()[0].find("scenes")->as_array()[0].find("id")->as_string();
        return created.as_array()[1].as_string();
    }

    std::filesystem::path scene_path(const Person& who, const std::string& folder, const std::string& scene = "") const {
        return who.library() / folder / "scenes" / ((scene.empty() ? scene_id_ : scene) + ".json");
    }
    void set_scene(const Person& who, const std::string& folder, const std::vector<std::string>& paragraphs,
                   const std::string& scene = "") const {
        write_text(scene_path(who, folder, scene), json::to_pretty(scene_file(scene.empty() ? scene_id_ : scene, paragraphs)));
    }
    std::vector<std::string> scene(const Person& who, const std::string& folder, const std::string& scene = "") const {
        return paragraphs_of(json::parse(read_text(scene_path(who, folder, scene))));
    }

    std::string collab_id() const { return "collab-" + book_id_; }

    json::Value sync(Person& who, const std::string& folder) {
        return ok(who, "collab_sync", json::Value::object({{"folderName", folder}}));
    }

    // The book key as the owner holds it.
    SecretKey book_key(Person& owner) {
        const auto session = cloud::current_session(owner.harness().app(), owner.harness().app().state<app::CloudState>());
        EXPECT_TRUE(session);
        const auto book = service_.shared_book(collab_id());
        EXPECT_TRUE(book);
        const auto wrapped = crypto::base64_decode(book->wrapped_bk);
        EXPECT_TRUE(wrapped);
        return cloud::unwrap_key(session->master_key.span(), *wrapped,
                                 cloud::as_bytes(cloud::book_key_ad(collab_id())));
    }

    // What accepting an invitation leaves on the service: the key sealed to
    // the member's public key, under the role.
    void share_with(Person& owner, Person& member, const std::string& role) {
        const SecretKey key = book_key(owner);
        const auto account = service_.account(member.email());
        ASSERT_TRUE(account);
        const auto pub = crypto::base64_decode(account->material.find("pub")->as_string());
        ASSERT_TRUE(pub);
        const auto sealed =
            cloud::seal_to_public_key(*pub, key.span(), cloud::as_bytes(cloud::shared_book_key_ad(collab_id())));
        service_.add_share(collab_id(), member.email(), TestShare{role, crypto::base64_encode(sealed)});
    }

    // The member joins; the member's folder.
    std::string join(Person& owner, Person& member) {
        const json::Value folder = ok(member, "collab_join",
                                      json::Value::object({{"ownerHandle", service_.handle_of(owner.email())},
                                                           {"bookId", collab_id()},
                                                           {"ownerEmail", owner.email()}}));
        return folder.is_string() ? folder.as_string() : "";
    }

    // The opening of a shared book: both people signed up, Ann's book "Saga"
    // with its scene "One", "Two", "Three" and the collaboration on, nothing
    // pushed yet. Its folder.
    std::string open_saga() {
        sign_up(ann_);
        sign_up(bob_);
        const std::string folder = create_book(ann_, "Saga");
        set_scene(ann_, folder, {"One", "Two", "Three"});
        ok(ann_, "collab_enable", json::Value::object({{"folderName", folder}}));
        return folder;
    }
    // Ann pushes the first version of her book; Bob joins with the role. His
    // folder; empty when he could not join.
    std::string share_first_version(const std::string& ann_folder, const std::string& role) {
        sync(ann_, ann_folder);
        share_with(ann_, bob_, role);
        return join(ann_, bob_);
    }
    // Ann's saga (open_saga), made ready by `prepare` (given her book
    // folder) before its first version is pushed, and shared with Bob in
    // the role: both folders, Bob's empty when he could not join.
    struct SharedSaga {
        std::string ann;
        std::string bob;
    };
    SharedSaga share_saga(const std::string& role,
                          const std::function<void(const std::filesystem::path& book)>& prepare = {}) {
        SharedSaga saga;
        saga.ann = open_saga();
        if (prepare) prepare(ann_.library() / saga.ann);
        saga.bob = share_first_version(saga.ann, role);
        return saga;
    }

    // What an open editor does: reads the scene, and saves it later with the
    // stamp it read.
    json::Value editor_read(Person& who, const std::string& folder) {
        return ok(who, "read_scene", json::Value::object({{"folderName", folder}, {"sceneId", scene_id_}}));
    }
    void editor_save(Person& who, const std::string& folder, json::Value scene,
                     const std::vector<std::string>& paragraphs) {
        scene["doc"] = *scene_file(scene_id_, paragraphs).find("doc");
        ok(who, "write_scene", json::Value::object({{"folderName", folder}, {"scene", std::move(scene)}}));
    }

    // The scene's history copies in the person's folder, as their
    // paragraphs; none when it has no history.
    std::vector<std::vector<std::string>> history(const Person& who, const std::string& folder,
                                                  const std::string& scene = "") const {
        std::vector<std::vector<std::string>> copies;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(
                 who.library() / folder / "history" / (scene.empty() ? scene_id_ : scene), ec))
            copies.push_back(paragraphs_of(json::parse(read_text(entry.path()))));
        return copies;
    }

    std::size_t count_requests(const std::string& method, const std::string& path_part) const {
        std::size_t n = 0;
        for (const auto& r : service_.requests()) n += r.method == method && r.path.find(path_part) != std::string::npos;
        return n;
    }

    CloudTestService service_;
    EnvironmentGuard env_;
    ShortAskAgainPauses short_pauses_;
    std::shared_ptr<cloud::MemoryCredentialStore> store_ = std::make_shared<cloud::MemoryCredentialStore>();
    CloudTestSetting setting_{service_, env_, store_};
    Person ann_{"ann", "ann@example.com"};
    Person bob_{"bob", "bob@example.com"};
    std::string book_id_;
    std::string scene_id_;
};

// A table test over Ann's saga shared with Bob: each row a `Case`, and Carl
// at hand for a third member.
template <class Case>
class SharedSagaTest : public TwoPeopleTest, public ::testing::WithParamInterface<Case> {
protected:
    // share_saga, keeping both folders; Bob's must be there.
    void share(const std::string& role, const std::function<void(const std::filesystem::path& book)>& prepare = {}) {
        const SharedSaga saga = share_saga(role, prepare);
        ann_folder_ = saga.ann;
        bob_folder_ = saga.bob;
        ASSERT_FALSE(bob_folder_.empty());
    }

    Person carl_{"carl", "carl@example.com"};
    std::string ann_folder_;
    std::string bob_folder_;
};

}  // namespace orvik::testing
