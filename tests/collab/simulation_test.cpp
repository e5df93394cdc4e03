// A seeded simulation of one shared book: three to five members of random
// roles, each with a random history (lines typed, edited and deleted; scenes
// and manuscript files made, deleted and renamed under long and non-ASCII
// names; folders turned into files and back; saves that land while a sync
// writes; versions forged as a hostile member could post them), against the
// loopback service answering with injected faults (a 404 once or for a
// while, other bytes, a cut answer, a 500, a slow answer). Then the service
// answers well, the owner writes one more line and every member syncs until
// nothing changes and nothing waits (at most three rounds, ten minutes apart). What must hold
// after every history, "the head" being the newest version a sync pushed:
//   - every sync of the healing phase succeeds;
//   - every member's copy equals the head;
//   - every line typed by a member whose role may make that change, and not
//     deleted by a member, is in the head, or in a copy (a scene's history,
//     a "(yours)" file) of a member who was told by a warning or a conflict;
//   - no line typed by a member whose role may not make that change is in
//     the head;
//   - nothing was written outside the library root and the application folder.
//
// One seed gives one history: every choice comes from the seed, the clock is
// injected, and the members act one at a time. ORVIK_SIMULATION_SEEDS picks
// the seeds ("7", "3,9,12" or "100-149"); without it the fixed set runs.
// A failing seed prints its history as a list of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/collab/sync_merge.h"
#include "cloud/collab/versions.h"
#include "cloud/exchange/shared_files.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/scenes.h"
#include "records/record.h"
#include "records/scene.h"
#include "support/manual_clock.h"
#include "save_progress.h"
#include "sync_fixture.h"

namespace orvik::testing {
namespace simulation {

namespace fs = std::filesystem;
using json::Value;

// The seeds CI runs.
constexpr std::uint64_t kFixedSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<std::uint64_t> chosen_seeds() {
    const char* text = std::getenv("ORVIK_SIMULATION_SEEDS");
    if (!text || !*text) return {std::begin(kFixedSeeds), std::end(kFixedSeeds)};
    std::vector<std::uint64_t> seeds;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        if (item.empty()) continue;
        const std::size_t dash = item.find('-');
        const std::uint64_t first = std::stoull(item.substr(0, dash));
        const std::uint64_t last = dash == std::string::npos ? first : std::stoull(item.substr(dash + 1));
        for (std::uint64_t s = first; s <= last; ++s) seeds.push_back(s);
    }
    return seeds;
}

class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t next() { return engine_(); }
    // 0 .. n-1 (n > 0).
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
    bool percent(unsigned p) { return below(100) < p; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

private:
    std::mt19937_64 engine_;
};

// ---- names ---------------------------------------------------------------------

std::string letters(Rng& rng, std::size_t n, std::string_view alphabet) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += alphabet[rng.below(alphabet.size())];
    return out;
}

constexpr std::string_view kIdLetters = "abcdefghijklmnopqrstuvwxyz0123456789-_";

// A scene id the storage takes, now and then so long that "<id>.json" is
// the longest name a folder holds.
std::string new_scene_id(Rng& rng) {
    const std::size_t n = rng.percent(25) ? rng.between(200, 250) : rng.between(3, 12);
    return "s" + letters(rng, n - 1, kIdLetters);
}

// A manuscript file name: short, long ASCII (up to 255 bytes), Cyrillic (up
// to 254 bytes), or with spaces and signs.
std::string new_file_name(Rng& rng) {
    switch (rng.below(5)) {
        case 0:
            return "note-" + letters(rng, 6, "abcdefgh0123") + ".txt";
        case 1:
            return letters(rng, rng.between(200, 251), "abcdefghijklmnopqrstuvwxyz") + ".txt";
        case 2: {
            static const std::vector<std::string> cyrillic{"а", "б", "в", "г", "д", "е", "ж", "з", "и", "я"};
            std::string out;
            const std::size_t n = rng.between(100, 127);
            for (std::size_t i = 0; i < n; ++i) out += rng.pick(cyrillic);
            return out;
        }
        case 3:
            return "Chapter " + letters(rng, 3, "0123456789") + " — ébauche (draft) " + letters(rng, 3, "xyz");
        default:
            return letters(rng, 4, "klmnop") + " ✓ 🌊 " + letters(rng, 4, "qrstuv") + ".md";
    }
}

// ---- the files of a copy --------------------------------------------------------

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The regular files below `folder`, relative to it, in name order (cut
// from the text: fs::relative asks the file system and throws on a path of
// PATH_MAX bytes or more).
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            out.push_back(it->path().native().substr(folder.native().size() + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> try_read(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        return read_text(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- one member -----------------------------------------------------------------

struct Member {
    Person* person = nullptr;
    std::string role;
    std::string folder;
    bool full = false;      // may change the whole book
    std::size_t steps = 0;  // left to play
    bool told = false;      // a sync or an opened share file warned or reported a conflict
    // An exchange copy: the book as a share file from member `partner` made
    // it in this person's library; its edits go back as share-file updates.
    std::optional<std::size_t> partner;
    std::string exchange_id;             // this side's
    std::string partner_exchange_id;     // the partner's
    std::map<std::string, bool> unsent;  // lines typed here, not yet opened by the partner
};

class Simulation : public TwoPeopleTest, public ::testing::WithParamInterface<std::uint64_t> {
protected:
    Simulation() : rng_(GetParam()), clock_(Timestamp::from_unix_millis(1'767'600'000'000)), scoped_clock_(clock_) {}

    void run() {
        set_up_book();
        if (::testing::Test::HasFatalFailure()) return;
        play_histories();
        heal();
        check_promises();
        std::sort(failures_.begin(), failures_.end());
        failures_.erase(std::unique(failures_.begin(), failures_.end()), failures_.end());
        if (!failures_.empty()) {
            std::string report = "seed " + std::to_string(GetParam()) + " broke a promise:\n";
            for (const auto& f : failures_) report += "  - " + f + "\n";
            report += "history (reproduce with ORVIK_SIMULATION_SEEDS=" + std::to_string(GetParam()) +
                      " scripts/simulate.sh):\n";
            for (std::size_t i = 0; i < history_.size(); ++i)
                report += "  " + std::to_string(i + 1) + ". " + history_[i] + "\n";
            ADD_FAILURE() << report;
        }
    }

    // ---- set-up ---------------------------------------------------------------

    void set_up_book() {
        const std::size_t count = rng_.between(3, 5);
        people_.push_back(&ann_);
        people_.push_back(&bob_);
        static const char* names[] = {"cyd", "dee", "eve"};
        for (std::size_t i = 2; i < count; ++i) {
            extra_.push_back(std::make_unique<Person>(names[i - 2], std::string(names[i - 2]) + "@example.com"));
            people_.push_back(extra_.back().get());
        }
        for (Person* p : people_) {
            sign_up(*p);
            if (::testing::Test::HasFatalFailure()) return;
        }
        Member owner{&ann_, "owner", create_book(ann_, "Tide"), true, rng_.between(30, 80)};
        members_.push_back(owner);
        owner.person->use(env_);
        kept(0, save_scene(0, scene_id_, {typed(0), typed(0), typed(0)}));
        write_text(ann_.library() / owner.folder / "manuscript" / "notes.txt", join_lines({typed(0), typed(0)}));
        kept(0);
        ok(ann_, "collab_enable", Value::object({{"folderName", owner.folder}}));
        sync(ann_, owner.folder);
        static const std::vector<std::string> roles{"cowriter", "cowriter", "editor", "commenter", "viewer"};
        for (std::size_t i = 1; i < people_.size(); ++i) {
            Member m{people_[i], rng_.pick(roles), "", false, rng_.between(30, 80)};
            m.full = m.role == "cowriter";
            share_with(ann_, *m.person, m.role);
            m.folder = join(ann_, *m.person);
            ASSERT_FALSE(m.folder.empty()) << m.person->name() << " could not join";
            members_.push_back(m);
        }
        std::string cast;
        for (const Member& m : members_) cast += " " + m.person->name() + " (" + m.role + ")";
        note("book " + owner.folder + " shared; members:" + cast);
        key_ = std::make_unique<SecretKey>(book_key(ann_));
    }

    // ---- the histories -------------------------------------------------------------

    void play_histories() {
        for (;;) {
            std::vector<std::size_t> who;
            for (std::size_t i = 0; i < members_.size(); ++i) {
                if (members_[i].steps > 0) who.push_back(i);
            }
            if (who.empty()) break;
            const std::size_t m = rng_.pick(who);
            --members_[m].steps;
            clock_.advance_millis(7'000);
            members_[m].person->use(env_);
            if (members_[m].full || members_[m].partner) {
                full_step(m);
            } else {
                limited_step(m);
            }
        }
    }

    void full_step(std::size_t m) {
        const std::size_t roll = rng_.below(100);
        if (roll < 14) return edit_line(m);
        if (roll < 32) return add_line(m);
        if (roll < 38) return delete_line(m);
        if (roll < 43) return new_scene(m);
        if (roll < 45) return delete_file(m, true);
        if (roll < 48) return rename_file(m, true);
        if (roll < 53) return new_manuscript(m);
        if (roll < 55) return delete_file(m, false);
        if (roll < 58) return rename_file(m, false);
        if (roll < 61) return flip_folder(m);
        if (members_[m].partner) return send_update(m);
        if (roll < 80) return sync_step(m);
        if (roll < 88) return sync_with_save(m);
        if (roll < 91) return forge(m);
        if (roll < 95) return exchange_step(m);
        return sync_step(m);
    }

    void limited_step(std::size_t m) {
        if (rng_.percent(15)) return forge(m);
        sync_step(m);
    }

    std::string token(std::size_t m) {
        return "w" + std::to_string(GetParam()) + "m" + std::to_string(m) + "n" + std::to_string(++tokens_) + ".";
    }
    // A line typed by the member; it counts once kept() says it was saved.
    std::string typed(std::size_t m) {
        std::string t = token(m);
        pending_.push_back(t);
        return t;
    }
    // The lines typed since the last call were saved (or dropped when not),
    // counted as the member's role allows.
    void kept(std::size_t m, bool saved = true) {
        last_typed_.clear();
        for (const auto& t : pending_) last_typed_ += " " + t;
        if (!last_typed_.empty()) last_typed_ = " [" + last_typed_.substr(1) + "]";
        if (saved) {
            for (auto& t : pending_) {
                if (members_[m].partner) {
                    members_[m].unsent[t] = members_[m].full;
                } else {
                    (members_[m].full ? typed_ : forbidden_)[t] = m;
                }
            }
        }
        pending_.clear();
    }
    void note(const std::string& text) { history_.push_back(text); }
    std::string who(std::size_t m) const { return members_[m].person->name(); }
    fs::path book(std::size_t m) const { return members_[m].person->library() / members_[m].folder; }

    // Lines of the file in the form the simulation types into it: paragraphs
    // of a scene, text lines of anything else.
    std::optional<std::vector<std::string>> lines_of(std::size_t m, const std::string& path) {
        const auto bytes = try_read(book(m) / path);
        if (!bytes) return std::nullopt;
        if (!path.starts_with("scenes/")) return split_lines(*bytes);
        try {
            return paragraphs_of(json::parse(*bytes));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    void forget_lines(const std::vector<std::string>& lines) {
        for (const auto& l : lines) deleted_.insert(l);
    }

    std::vector<std::string> scene_paths(std::size_t m) {
        std::vector<std::string> out;
        for (const auto& f : files_below(book(m) / "scenes")) {
            if (f.find('/') == std::string::npos && f.ends_with(".json")) out.push_back("scenes/" + f);
        }
        return out;
    }
    std::vector<std::string> manuscript_paths(std::size_t m) {
        std::vector<std::string> out;
        for (const auto& f : files_below(book(m) / "manuscript")) out.push_back("manuscript/" + f);
        return out;
    }
    std::vector<std::string> text_paths(std::size_t m) {
        auto out = scene_paths(m);
        for (auto& p : manuscript_paths(m)) out.push_back(std::move(p));
        return out;
    }
    static std::string scene_id_of(const std::string& path) { return path.substr(7, path.size() - 12); }

    // Saves as the editor does (the scene commands); false when refused.
    bool save_scene(std::size_t m, const std::string& id, const std::vector<std::string>& paragraphs) {
        try {
            storage::write_scene(members_[m].folder, rec::from_value<records::SceneFile>(scene_file(id, paragraphs)));
            return true;
        } catch (const std::exception& e) {
            note("   save refused: " + std::string(e.what()));
            return false;
        }
    }
    bool write_lines(std::size_t m, const std::string& path, const std::vector<std::string>& lines) {
        if (path.starts_with("scenes/")) return save_scene(m, scene_id_of(path), lines);
        return write_file(m, path, join_lines(lines));
    }
    // A plain file written as another program would; false when the file
    // system refused it (a path past the system's limit), so that its lines
    // were never typed.
    bool write_file(std::size_t m, const std::string& path, const std::string& text) {
        try {
            write_text(book(m) / path, text);
        } catch (const std::exception&) {}
        if (try_read(book(m) / path) == text) return true;
        note("   the file system refused " + path);
        return false;
    }

    void change_lines(std::size_t m, const char* what,
                      const std::function<bool(std::vector<std::string>&, std::vector<std::string>& gone)>& change) {
        const auto paths = text_paths(m);
        if (paths.empty()) return new_manuscript(m);
        const std::string path = rng_.pick(paths);
        auto lines = lines_of(m, path);
        if (!lines) return;
        std::vector<std::string> gone;
        if (!change(*lines, gone)) return kept(m, false);
        const bool saved = write_lines(m, path, *lines);
        kept(m, saved);
        if (saved) {
            forget_lines(gone);
            note(who(m) + " " + what + " in " + path + last_typed_);
        }
    }
    void edit_line(std::size_t m) {
        change_lines(m, "edits a line", [&](std::vector<std::string>& lines, std::vector<std::string>& gone) {
            if (lines.empty()) return false;
            std::string& line = lines[rng_.below(lines.size())];
            gone.push_back(line);
            line = typed(m);
            return true;
        });
    }
    void add_line(std::size_t m) {
        change_lines(m, "adds a line", [&](std::vector<std::string>& lines, std::vector<std::string>&) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(rng_.below(lines.size() + 1)), typed(m));
            return true;
        });
    }
    void delete_line(std::size_t m) {
        change_lines(m, "deletes a line", [&](std::vector<std::string>& lines, std::vector<std::string>& gone) {
            if (lines.empty()) return false;
            const auto at = lines.begin() + static_cast<std::ptrdiff_t>(rng_.below(lines.size()));
            gone.push_back(*at);
            lines.erase(at);
            return true;
        });
    }

    void new_scene(std::size_t m) {
        const std::string id = new_scene_id(rng_);
        if (fs::exists(book(m) / "scenes" / (id + ".json"))) return;
        const bool saved = save_scene(m, id, {typed(m)});
        kept(m, saved);
        if (saved) note(who(m) + " makes scenes/" + id + ".json" + last_typed_);
    }
    void new_manuscript(std::size_t m) {
        const std::string path = "manuscript/" + new_file_name(rng_);
        std::error_code ec;
        if (fs::exists(book(m) / path, ec)) return;
        const bool written = write_file(m, path, join_lines({typed(m), typed(m)}));
        kept(m, written);
        if (written) note(who(m) + " makes " + path + last_typed_);
    }
    void delete_file(std::size_t m, bool scene) {
        const auto paths = scene ? scene_paths(m) : manuscript_paths(m);
        if (paths.empty()) return;
        const std::string path = rng_.pick(paths);
        if (auto lines = lines_of(m, path)) forget_lines(*lines);
        fs::remove(book(m) / path);
        note(who(m) + " deletes " + path);
    }
    void rename_file(std::size_t m, bool scene) {
        const auto paths = scene ? scene_paths(m) : manuscript_paths(m);
        if (paths.empty()) return;
        const std::string from = rng_.pick(paths);
        const auto lines = lines_of(m, from);
        if (!lines) return;
        const std::string to = scene ? "scenes/" + new_scene_id(rng_) + ".json" : "manuscript/" + new_file_name(rng_);
        std::error_code ec;
        if (fs::exists(book(m) / to, ec)) return;
        if (!write_lines(m, to, *lines)) return;
        fs::remove(book(m) / from);
        note(who(m) + " renames " + from + " to " + to);
    }
    // A manuscript file becomes a folder of that name (or a folder a file).
    void flip_folder(std::size_t m) {
        std::set<std::string> folders;
        for (const auto& p : manuscript_paths(m)) {
            const std::size_t slash = p.find('/', 11);
            if (slash != std::string::npos) folders.insert(p.substr(0, slash));
        }
        const auto files = manuscript_paths(m);
        const bool to_folder = folders.empty() || (!files.empty() && rng_.percent(50));
        if (to_folder) {
            if (files.empty()) return new_manuscript(m);
            const std::string path = rng_.pick(files);
            if (auto lines = lines_of(m, path)) forget_lines(*lines);
            fs::remove(book(m) / path);
            const std::string inner = path + "/" + new_file_name(rng_);
            kept(m, write_file(m, inner, join_lines({typed(m)})));
            note(who(m) + " turns the file " + path + " into a folder holding " + inner + last_typed_);
        } else {
            const std::string folder = rng_.pick(std::vector<std::string>(folders.begin(), folders.end()));
            for (const auto& f : files_below(book(m) / folder)) {
                if (auto lines = lines_of(m, folder + "/" + f)) forget_lines(*lines);
            }
            fs::remove_all(book(m) / folder);
            kept(m, write_file(m, folder, join_lines({typed(m)})));
            note(who(m) + " turns the folder " + folder + " into a file" + last_typed_);
        }
    }

    // ---- share files between two members -----------------------------------------

    std::optional<Value> command(std::size_t m, const std::string& name, const Value& args, std::string& failure) {
        members_[m].person->use(env_);
        const dispatch::Answer a = members_[m].person->harness().call(name, json::to_compact(args));
        if (a.kind != dispatch::AnswerKind::Json) {
            failure = a.body;
            return std::nullopt;
        }
        return json::parse(a.body);
    }
    std::string share_file(std::size_t m) {
        const fs::path folder = members_[m].person->home() / "share files";
        fs::create_directories(folder);
        return (folder / ("update-" + std::to_string(++share_files_) + ".morvaneshare")).string();
    }
    // The opened file's result into the history; true when it opened.
    bool opened(std::size_t m, const std::optional<Value>& result, const std::string& failure, std::string& text) {
        if (!result) {
            text = "failed: " + failure;
            return false;
        }
        text = "taken " + std::to_string(result->find("taken") ? result->find("taken")->as_u64() : 0);
        for (const char* list : {"warnings", "conflicts"}) {
            const Value* v = result->find(list);
            if (!v || !v->is_array()) continue;
            for (const auto& w : v->as_array()) {
                members_[m].told = true;
                text += std::string("; ") + (list[0] == 'w' ? "warning: " : "conflict: ") +
                        (w.is_string() ? w.as_string() : json::to_compact(w));
            }
        }
        return true;
    }

    // A member who may change the book makes a share file for another member
    // (who opens it as a book of their own), or sends the copy made before an update.
    void exchange_step(std::size_t x) {
        std::optional<std::size_t> copy;
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].partner == x) copy = i;
        }
        if (copy) return send_update(x, *copy);
        std::vector<std::size_t> others;
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (i != x && !members_[i].partner) others.push_back(i);
        }
        const std::size_t y = rng_.pick(others);
        static const std::vector<std::string> roles{"cowriter", "cowriter", "editor", "viewer"};
        const std::string role = rng_.pick(roles);
        std::string failure;
        const std::string file = share_file(x);
        const auto made = command(x, "exchange_create",
                                  Value::object({{"folderName", members_[x].folder},
                                                 {"myName", who(x)},
                                                 {"partnerName", who(y)},
                                                 {"role", role},
                                                 {"dest", file}}),
                                  failure);
        if (!made) return note(who(x) + " makes a share file for " + who(y) + ": failed: " + failure);
        const auto result = command(y, "exchange_open", Value::object({{"path", file}}), failure);
        std::string text;
        if (!opened(y, result, failure, text)) {
            return note(who(x) + " makes a share file for " + who(y) + " as " + role + "; " + who(y) +
                        " opens it: " + text);
        }
        Member c{members_[y].person, role, text_of(*result, "folder"), role == "cowriter", rng_.between(10, 30)};
        c.partner = x;
        c.partner_exchange_id = text_of(*made, "exchangeId");
        const auto partners = command(y, "exchange_partners", Value::object({{"folderName", c.folder}}), failure);
        if (partners && partners->is_array() && !partners->as_array().empty()) {
            c.exchange_id = text_of(partners->as_array()[0], "exchangeId");
        }
        members_.push_back(c);
        note(who(x) + " makes a share file for " + who(y) + " as " + role + "; " + who(y) + " opens it as " + c.folder +
             ": " + text);
    }

    // An update from `from` opened by `to` (an exchange copy and its partner).
    void send_update(std::size_t from, std::optional<std::size_t> to = std::nullopt) {
        const bool from_copy = members_[from].partner.has_value();
        const std::size_t other = to ? *to : *members_[from].partner;
        const std::string id = from_copy ? members_[from].exchange_id : members_[other].partner_exchange_id;
        const std::string name = from_copy ? who(from) + "'s copy " + members_[from].folder : who(from);
        std::string failure;
        const std::string file = share_file(from);
        std::map<std::string, bool> sent;
        if (from_copy) sent = members_[from].unsent;
        const auto made = command(
            from, "exchange_update",
            Value::object(
                {{"folderName", members_[from].folder}, {"exchangeId", id}, {"myName", who(from)}, {"dest", file}}),
            failure);
        if (!made) return note(name + " sends an update: failed: " + failure);
        const auto result = command(other, "exchange_open", Value::object({{"path", file}}), failure);
        std::string text;
        const bool ok = opened(other, result, failure, text);
        if (ok && from_copy) {
            // The lines typed in the copy now belong to the shared book as
            // the partner's change, counted as the copy's role allows.
            for (const auto& [line, may] : sent) {
                (may ? typed_ : forbidden_)[line] = from;
                members_[from].unsent.erase(line);
            }
        }
        note(name + " sends an update; " + (from_copy ? who(other) : who(other) + "'s copy " + members_[other].folder) +
             " opens it: " + text);
    }

    // ---- syncs under faults ---------------------------------------------------------

    // Scripts one fault for the next sync, or none; its description.
    std::string inject_fault() {
        if (!rng_.percent(45)) return "";
        const std::string blobs = ".*/blobs/.*";
        const std::string versions = ".*/snapshots/[^/]+";
        ScriptedAnswer a;
        const auto not_found = [&](std::size_t least, std::size_t most) {
            a.status = 404;
            a.body = R"({"error":"not_found","message":"Not found"})";
            a.times = static_cast<int>(rng_.between(least, most));
        };
        switch (rng_.below(9)) {
            case 0:
                not_found(1, 1);
                service_.script_matching("GET", blobs, a, static_cast<int>(rng_.below(3)));
                return "a blob answers 404 once";
            case 1:
                not_found(2, 12);
                service_.script_matching("GET", blobs, a);
                return "blobs answer 404 for a while (" + std::to_string(a.times) + " answers)";
            case 2:
                a.body = letters(rng_, rng_.between(10, 200), "0123456789abcdef");
                a.content_type = "application/octet-stream";
                a.times = static_cast<int>(rng_.between(1, 8));
                service_.script_matching("GET", blobs, a);
                return "blobs answer other bytes (" + std::to_string(a.times) + " answers)";
            case 3:
                a.drop_connection = true;
                service_.script_matching("GET", blobs, a, static_cast<int>(rng_.below(3)));
                return "a blob's answer is cut";
            case 4:
                a.status = 500;
                a.body = R"({"error":"internal","message":"Internal error"})";
                service_.script_matching("*", ".*", a, static_cast<int>(rng_.below(10)));
                return "the service answers 500 at a random request";
            case 5:
                a.drop_connection = true;
                service_.script_matching("*", ".*", a, static_cast<int>(rng_.below(10)));
                return "the connection is cut at a random request";
            case 6:
                not_found(1, 10);
                service_.script_matching("GET", versions, a);
                return "versions answer 404 for a while (" + std::to_string(a.times) + " answers)";
            case 7:
                // Late, and then the service's own answer.
                a.own_answer = true;
                a.delay = std::chrono::milliseconds(rng_.between(5, 60));
                a.times = static_cast<int>(rng_.between(1, 6));
                service_.script_matching("*", ".*", a, static_cast<int>(rng_.below(6)));
                return "slow answers (" + std::to_string(a.times) + ")";
            default:
                a.body = letters(rng_, 40, "ABCDEFGHIJ");
                a.content_type = "application/octet-stream";
                a.times = static_cast<int>(rng_.between(1, 6));
                service_.script_matching("GET", versions, a);
                return "versions answer other bytes (" + std::to_string(a.times) + " answers)";
        }
    }

    struct SyncResult {
        bool ok = false;
        std::string text;
        bool changed = false;
    };
    SyncResult run_sync(std::size_t m) {
        const auto head_before = good_head();
        const std::size_t versions_before = version_count();
        members_[m].person->use(env_);
        const dispatch::Answer a = members_[m].person->harness().call(
            "collab_sync", json::to_compact(Value::object({{"folderName", members_[m].folder}})));
        SyncResult r;
        if (a.kind != dispatch::AnswerKind::Json) {
            r.text = "failed: " + a.body;
            return r;
        }
        const Value status = json::parse(a.body);
        r.ok = true;
        const auto count = [&](const char* k) {
            const Value* v = status.find(k);
            return v && v->is_number() ? v->as_u64() : 0;
        };
        r.changed = count("pulled") + count("pushed") + count("merged") > 0;
        r.text = "pulled " + std::to_string(count("pulled")) + ", pushed " + std::to_string(count("pushed")) +
                 ", merged " + std::to_string(count("merged"));
        for (const char* list : {"warnings", "conflicts"}) {
            const Value* v = status.find(list);
            if (!v || !v->is_array()) continue;
            for (const auto& w : v->as_array()) {
                members_[m].told = true;
                r.text += std::string("; ") + (list[0] == 'w' ? "warning: " : "conflict: ") +
                          (w.is_string() ? w.as_string() : json::to_compact(w));
                if (w.is_string()) replaced_by_kept_file(m, w.as_string(), head_before, versions_before);
            }
        }
        return r;
    }

    // A file changed on both sides that has no merge keeps this side's bytes
    // and pushes them: the others' lines in it are replaced by this member's
    // choice, as a deletion would be. Where the head's entry for it cannot be
    // read (a forged blob that is still waiting), the others' words this
    // member's choice replaced are those of the newest version that read.
    void replaced_by_kept_file(std::size_t m, const std::string& warning,
                               const std::map<std::string, std::string>& head_before, std::size_t versions_before) {
        static constexpr std::string_view kKept = " was changed by both of you; yours was kept.";
        if (!warning.ends_with(kKept)) return;
        const std::string path = warning.substr(0, warning.size() - kKept.size());
        const auto in_head = head_before.find(path);
        const auto before =
            in_head != head_before.end() ? std::optional(in_head->second) : last_readable(path, versions_before);
        const auto mine = try_read(book(m) / path);
        if (!before || !mine) return;
        for (const auto& line : split_lines(*before)) {
            if (!contains(*mine, line)) deleted_.insert(line);
        }
    }

    void sync_step(std::size_t m) {
        const std::string fault = inject_fault();
        const SyncResult r = run_sync(m);
        service_.clear_scripts();
        note(who(m) + " syncs" + (fault.empty() ? "" : " while " + fault) + ": " + r.text);
    }

    // A save of a scene that the editor holds as it was before the sync,
    // landing at a step of the sync's writing of that scene.
    void sync_with_save(std::size_t m) {
        // A scene the sync is about to write, where there is one.
        auto scenes = scene_paths(m);
        const auto head = good_head();
        std::vector<std::string> pulled;
        for (const auto& p : scenes) {
            const auto it = head.find(p);
            if (it != head.end() && try_read(book(m) / p) != it->second) pulled.push_back(p);
        }
        if (!pulled.empty()) scenes = pulled;
        if (scenes.empty()) return sync_step(m);
        const std::string path = rng_.pick(scenes);
        auto lines = lines_of(m, path);
        if (!lines) return sync_step(m);
        const std::string line = token(m);
        lines->insert(lines->begin() + static_cast<std::ptrdiff_t>(rng_.below(lines->size() + 1)), line);
        static const collab::PulledWriteStep steps[] = {
            collab::PulledWriteStep::HistoryKept, collab::PulledWriteStep::Staged, collab::PulledWriteStep::Checked};
        const collab::PulledWriteStep when = steps[rng_.below(3)];
        const std::string fault = inject_fault();

        SaveProgress progress;
        bool saved = false;
        std::thread saver;
        const storage::BookLockWaitHook previous_wait =
            storage::set_book_lock_wait_hook([&] { progress.mark(progress.waiting_); });
        const collab::PulledWriteHook previous_write =
            collab::set_pulled_write_hook([&](const std::string& p, collab::PulledWriteStep step) {
                if (p != path || saver.joinable()) return;
                if (step != when && step != collab::PulledWriteStep::Checked) return;
                saver = std::thread([&] {
                    saved = save_scene(m, scene_id_of(path), *lines);
                    progress.mark(progress.done_);
                });
                progress.wait_until_held_up_or_done();
            });
        const SyncResult r = run_sync(m);
        if (saver.joinable()) saver.join();
        collab::set_pulled_write_hook(previous_write);
        storage::set_book_lock_wait_hook(previous_wait);
        service_.clear_scripts();
        const bool during = progress.done_;
        if (!during) saved = save_scene(m, scene_id_of(path), *lines);
        if (saved) typed_[line] = m;
        note(who(m) + " syncs" + (fault.empty() ? "" : " while " + fault) + " and saves " + path +
             " with a new line [" + line + "] " + (during ? "during the sync's writing of it" : "after it") + ": " +
             r.text + (saved ? "" : "; the save was refused"));
    }

    // ---- the head -------------------------------------------------------------------

    struct HeadFile {
        std::string blob;
        std::optional<std::string> bytes;  // when the blob opens
    };
    std::string head_id() const {
        const auto b = service_.shared_book(collab_id());
        return b && !b->versions.empty() ? text_of(b->versions.back(), "snapshotId") : "";
    }
    // The manifest files of the head (or of the newest version no forger
    // posted) as the store holds them; none when it opens not.
    std::optional<std::map<std::string, HeadFile>> head_files(bool honest = false) const {
        const auto b = service_.shared_book(collab_id());
        if (!b) return std::nullopt;
        auto newest = b->versions.rbegin();
        while (honest && newest != b->versions.rend() && forged_.contains(text_of(*newest, "snapshotId"))) ++newest;
        if (newest == b->versions.rend()) return std::nullopt;
        return version_files(*b, *newest);
    }
    std::size_t version_count() const {
        const auto b = service_.shared_book(collab_id());
        return b ? b->versions.size() : 0;
    }
    // The path's bytes in the newest of the first `versions` versions that a
    // sync pushed and whose entry for it reads; none once a newer one has no
    // such path.
    std::optional<std::string> last_readable(const std::string& path, std::size_t versions) const {
        const auto b = service_.shared_book(collab_id());
        if (!b) return std::nullopt;
        for (std::size_t i = std::min(versions, b->versions.size()); i-- > 0;) {
            if (forged_.contains(text_of(b->versions[i], "snapshotId"))) continue;
            const auto files = version_files(*b, b->versions[i]);
            if (!files) continue;
            const auto it = files->find(path);
            if (it == files->end()) return std::nullopt;
            if (it->second.bytes) return it->second.bytes;
        }
        return std::nullopt;
    }
    // Which versions first held the line: the first of all, and the first
    // that a sync pushed, with their authors.
    std::string first_holding(const std::string& line) const {
        const auto b = service_.shared_book(collab_id());
        if (!b) return "";
        std::string out;
        bool any = false;
        for (std::size_t i = 0; i < b->versions.size(); ++i) {
            const std::string id = text_of(b->versions[i], "snapshotId");
            if (any && forged_.contains(id)) continue;
            const auto files = version_files(*b, b->versions[i]);
            if (!files) continue;
            for (const auto& [p, f] : *files) {
                if (!f.bytes || !contains(*f.bytes, line)) continue;
                out += std::string(out.empty() ? "first in" : "; first pushed by a sync in") + " version " +
                       std::to_string(i + 1) + " by " + text_of(b->versions[i], "authorEmail") +
                       (forged_.contains(id) ? " (forged)" : " (pushed by a sync)") + " at " + p;
                if (!forged_.contains(id)) return out;
                any = true;
                break;
            }
        }
        return out.empty() ? "in no version" : out;
    }
    std::optional<std::map<std::string, HeadFile>> version_files(const TestSharedBook& book,
                                                                 const Value& record) const {
        const auto* b = &book;
        const auto sealed = crypto::base64_decode(text_of(record, "manifest"));
        if (!sealed) return std::nullopt;
        std::map<std::string, HeadFile> out;
        try {
            const auto opened = cloud::open_manifest(key_->span(), collab_id(), text_of(record, "snapshotId"), *sealed);
            const Value manifest = json::parse(std::string(opened.begin(), opened.end()));
            for (const auto& [path, blob] : collab::snapshot_file_entries(manifest)) {
                HeadFile f{blob, std::nullopt};
                const auto stored = b->blobs.find(blob);
                if (stored != b->blobs.end()) {
                    try {
                        const auto bytes =
                            cloud::open_blob(key_->span(), collab_id(), blob, cloud::as_bytes(stored->second));
                        f.bytes = std::string(bytes.begin(), bytes.end());
                    } catch (const std::exception&) {}
                }
                out[path] = std::move(f);
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return out;
    }
    // The files of the newest version a sync pushed that a member can hold:
    // readable, of a name a folder holds, below no other file, and right for
    // their path. (A forged head is the others' to pass over; what they
    // accepted of it is in the next version their sync pushes.)
    std::map<std::string, std::string> good_head() const {
        std::map<std::string, std::string> out;
        const auto files = head_files(true);
        if (!files) return out;
        std::map<std::string, std::string> names;
        for (const auto& [p, f] : *files) names[p] = f.blob;
        for (const auto& [p, f] : *files) {
            if (!f.bytes || !exchange::names_shared_file(p) || !collab::is_shared_blob_id(f.blob)) continue;
            if (collab::file_holding_folder_of(names, p)) continue;
            try {
                collab::check_shared_content(p, *f.bytes);
                if (exchange::is_scene_file(p) && text_of(json::parse(*f.bytes), "id") != scene_id_of(p)) continue;
            } catch (const std::exception&) {
                continue;
            }
            out[p] = *f.bytes;
        }
        return out;
    }

    // ---- forged versions -----------------------------------------------------------

    // Posts a version as the member's account, bypassing the client: the
    // files of the newest honest version with one hostile change, and for a
    // member whose role may not change scenes, a line of theirs as well.
    void forge(std::size_t m) {
        auto files = head_files(true);
        if (!files || files->empty()) return sync_step(m);
        std::map<std::string, std::string> bytes_of;  // path -> new bytes to upload
        std::map<std::string, std::string> list;      // path -> blob
        for (const auto& [p, f] : *files) list[p] = f.blob;
        std::vector<std::string> scenes;
        for (const auto& [p, f] : *files) {
            if (exchange::is_scene_file(p) && f.bytes && p.find('/', 7) == std::string::npos) scenes.push_back(p);
        }
        std::string what;
        switch (rng_.below(7)) {
            case 0: {
                const std::size_t n = rng_.between(1, 3);
                for (std::size_t i = 0; i < n; ++i) {
                    auto it = list.begin();
                    std::advance(it, static_cast<std::ptrdiff_t>(rng_.below(list.size())));
                    it->second = letters(rng_, 64, "0123456789abcdef");
                    what += (what.empty() ? "" : ", ") + it->first;
                }
                what = "with blobs the service never had for " + what;
                break;
            }
            case 1: {
                auto it = list.begin();
                std::advance(it, static_cast<std::ptrdiff_t>(rng_.below(list.size())));
                it->second = rng_.percent(50) ? "../../" + letters(rng_, 8, "abc") : "NOT-A-BLOB";
                what = "with a blob id of the wrong form for " + it->first;
                break;
            }
            case 2: {
                if (scenes.size() < 2) return sync_step(m);
                const std::string a = rng_.pick(scenes);
                std::string b = rng_.pick(scenes);
                if (a == b) return sync_step(m);
                auto paragraphs = paragraphs_of(json::parse(*(*files)[a].bytes));
                paragraphs.push_back("forged by " + who(m));
                bytes_of[a] = json::to_compact(scene_file(scene_id_of(b), paragraphs));
                what = "where " + a + " holds the id of " + b;
                break;
            }
            case 3: {
                if (scenes.empty()) return sync_step(m);
                const std::string a = rng_.pick(scenes);
                if (members_[m].full) {
                    if (auto lines = paragraphs_of(json::parse(*(*files)[a].bytes)); !lines.empty())
                        forget_lines(lines);
                }
                list.erase(a);
                bytes_of[a + "/x.json"] = json::to_compact(scene_file("x", {"below a scene"}));
                what = "that deletes " + a + " and adds " + a + "/x.json";
                break;
            }
            case 4: {
                std::string deep = "manuscript";
                while (deep.size() < 4000) deep += "/" + letters(rng_, 200, "deep");
                bytes_of["manuscript/" + letters(rng_, rng_.between(256, 300), "toolong")] = "too long a name\n";
                bytes_of[deep + ".txt"] = "too long a path\n";
                what = "with a name over 255 bytes and a path of " + std::to_string(deep.size() + 4) + " bytes";
                break;
            }
            case 5:
                bytes_of["manuscript/../../../sim-escape.txt"] = "escaped\n";
                bytes_of["scenes/../../sim-escape.json"] = "{}";
                bytes_of["/tmp/sim-escape.txt"] = "escaped\n";
                what = "with paths that climb out of the book";
                break;
            default: {
                // A manifest that opens but isn't one.
                post_version(m, std::nullopt, {});
                note(who(m) + " posts a forged version whose manifest isn't JSON");
                return;
            }
        }
        if (!members_[m].full && !scenes.empty()) {
            const std::string s = rng_.pick(scenes);
            auto paragraphs = paragraphs_of(json::parse(*(*files)[s].bytes));
            paragraphs.push_back(typed(m));
            if (!paragraphs.empty() && rng_.percent(50)) paragraphs.erase(paragraphs.begin());
            bytes_of[s] = json::to_compact(scene_file(scene_id_of(s), paragraphs));
            what += ", and a line of " + who(m) + "'s in " + s;
        }
        post_version(m, list, bytes_of);
        kept(m);
        note(who(m) + " posts a forged version " + what + last_typed_);
    }

    // Posts a version: `list` with `contents` uploaded over it; a manifest
    // that isn't JSON without a list.
    void post_version(std::size_t m, std::optional<std::map<std::string, std::string>> list,
                      const std::map<std::string, std::string>& contents) {
        std::map<std::string, std::string> blobs;
        for (const auto& [path, bytes] : contents) {
            const std::string id = cloud::blob_id(key_->span(), cloud::as_bytes(bytes));
            const auto sealed = cloud::seal_blob(key_->span(), collab_id(), id, cloud::as_bytes(bytes));
            blobs[id] = std::string(sealed.begin(), sealed.end());
            if (list) (*list)[path] = id;
        }
        std::string text = "{\"files\": [not json";
        if (list) {
            json::Array files;
            for (const auto& [path, blob] : *list) files.push_back(Value::object({{"blob", blob}, {"path", path}}));
            text = json::to_compact(Value::object({{"files", Value(std::move(files))}, {"format", 1}}));
        }
        const std::string version = collab::new_version_id();
        forged_.insert(version);
        const auto sealed = cloud::seal_manifest(key_->span(), collab_id(), version, cloud::as_bytes(text));
        const std::string head = head_id();
        service_.add_shared_version(collab_id(), members_[m].person->email(),
                                    Value::object({{"authorName", who(m)},
                                                   {"manifest", crypto::base64_encode(sealed)},
                                                   {"parentId", head.empty() ? Value() : Value(head)},
                                                   {"snapshotId", version}}),
                                    std::move(blobs));
    }

    // ---- healing and the promises ----------------------------------------------------

    void heal() {
        service_.clear_scripts();
        for (std::size_t m = 0; m < members_.size(); ++m) {
            if (members_[m].partner) send_update(m);
        }
        // The owner's last line makes the newest version one that a sync
        // pushed, holding what the owner's computer accepted.
        members_[0].person->use(env_);
        write_text(book(0) / "manuscript" / "last words.txt", join_lines({typed(0)}));
        kept(0);
        note("healing: the service answers well; ann writes manuscript/last words.txt" + last_typed_);
        for (int round = 1; round <= 3; ++round) {
            clock_.advance_millis(11 * 60 * 1000);
            bool changed = false;
            for (std::size_t m = 0; m < members_.size(); ++m) {
                if (members_[m].partner) continue;
                const SyncResult r = run_sync(m);
                note("healing round " + std::to_string(round) + ": " + who(m) + " syncs: " + r.text);
                if (!r.ok) failures_.push_back("healing: " + who(m) + "'s sync " + r.text);
                // Something that waits is asked for again by the next sync
                // (and a change held back for it goes out then): not settled.
                changed = changed || r.changed || r.text.find("couldn't be read yet") != std::string::npos;
            }
            if (!changed) return;
        }
    }

    void check_promises() {
        const auto head = good_head();
        // Every copy equals the head.
        for (std::size_t m = 0; m < members_.size(); ++m) {
            if (members_[m].partner) continue;
            exchange::SharedFileSet copy;
            members_[m].person->use(env_);
            try {
                copy = exchange::collect_shared_files(book(m));
            } catch (const std::exception& e) {
                failures_.push_back(who(m) + "'s copy can't be read: " + e.what());
                continue;
            }
            std::vector<std::string> differ;
            for (const auto& [p, bytes] : head) {
                const auto it = copy.find(p);
                if (it == copy.end())
                    differ.push_back(p + " (missing here)");
                else if (it->second != bytes)
                    differ.push_back(p + " (other bytes)");
            }
            for (const auto& [p, bytes] : copy) {
                if (!head.contains(p)) differ.push_back(p + " (not in the head)");
            }
            if (!differ.empty()) {
                std::string list;
                for (std::size_t i = 0; i < differ.size() && i < 6; ++i) list += (i ? ", " : "") + differ[i];
                failures_.push_back(who(m) + "'s copy differs from the head: " + list);
            }
        }
        // Every line typed and not deleted is in the head, or in a copy the
        // member holding it was told of.
        for (const auto& [line, m] : typed_) {
            if (deleted_.contains(line)) continue;
            bool in_head = false;
            for (const auto& [p, bytes] : head) in_head = in_head || contains(bytes, line);
            if (in_head) continue;
            std::string kept;
            bool told = false;
            for (std::size_t x = 0; x < members_.size(); ++x) {
                const fs::path library = members_[x].person->library();
                for (const auto& f : files_below(library)) {
                    const auto bytes = try_read(library / f);
                    if (bytes && contains(*bytes, line)) {
                        kept = who(x) + "'s " + f;
                        told = told || members_[x].told;
                    }
                }
            }
            if (kept.empty()) {
                failures_.push_back("a line " + who(m) + " typed (" + line + ") is nowhere; " + first_holding(line));
            } else if (!told) {
                failures_.push_back("a line " + who(m) + " typed (" + line +
                                    ") left the head without a warning; only " + kept + " holds it");
            }
        }
        for (const auto& [line, m] : forbidden_) {
            for (const auto& [p, bytes] : head) {
                if (contains(bytes, line)) {
                    failures_.push_back("a line of " + who(m) + " (" + members_[m].role + ") is in the head's " + p +
                                        "; " + first_holding(line));
                }
            }
        }
        // Nothing was written outside the library root and the application folder.
        for (Person* p : people_) {
            for (const auto& f : files_below(p->home())) {
                const fs::path full = p->home() / f;
                const auto inside = [&](const fs::path& root) {
                    const auto rel = full.lexically_relative(root);
                    return !rel.empty() && *rel.begin() != "..";
                };
                if (!inside(p->library()) && !inside(p->app_folder()) && !inside(p->home() / ".config") &&
                    !inside(p->home() / "share files")) {
                    failures_.push_back("written outside the library: " + full.string());
                }
            }
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(p->home().parent_path(), ec)) {
                if (contains(e.path().filename().string(), "sim-escape")) {
                    failures_.push_back("written outside the library: " + e.path().string());
                }
            }
        }
    }

    Rng rng_;
    ManualClock clock_;
    ScopedClock scoped_clock_;
    std::vector<Person*> people_;
    std::vector<std::unique_ptr<Person>> extra_;
    std::vector<Member> members_;
    std::unique_ptr<SecretKey> key_;
    std::size_t tokens_ = 0;
    std::vector<std::string> pending_;
    std::string last_typed_;        // the lines kept() took last, for the history
    std::set<std::string> forged_;  // versions posted by forge()
    std::size_t share_files_ = 0;
    std::map<std::string, std::size_t> typed_;      // line -> member (roles that may)
    std::map<std::string, std::size_t> forbidden_;  // line -> member (roles that may not)
    std::set<std::string> deleted_;
    std::vector<std::string> history_;
    std::vector<std::string> failures_;
};

TEST_P(Simulation, HistoryKeepsThePromises) { run(); }

INSTANTIATE_TEST_SUITE_P(Seeds, Simulation, ::testing::ValuesIn(chosen_seeds()),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

}  // namespace simulation
}  // namespace orvik::testing
