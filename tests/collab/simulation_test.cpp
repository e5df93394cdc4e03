// A seeded simulation of one shared book: three to five members of random
// roles, each with a random history (lines typed, edited and deleted; scenes
// and manuscript files made, deleted and renamed under long and non-ASCII
// names; folders turned into files and back; the book's description, its
// comments and pictures changed; suggestions and comments of editors and
// commenters; saves that land while a sync writes; versions forged as a
// hostile member could post them), against the loopback service answering
// with injected faults (a 404 once, for a while or across ten minutes and
// more, other bytes, a cut answer, a 500, a slow answer, a push taken whose
// answer never arrives). Two or three members act at once: another member's
// edit and sync runs at one of the syncing member's requests, so pushes are
// refused as behind and tried again. Each member's computer has a clock of
// its own that may jump forward or back; members join, change roles and are
// removed during the history; a book may lack optional members of its
// description. Then the service answers well, the owner writes one more
// line and every member syncs until nothing changes (at most five rounds,
// eleven minutes apart), and once more to see the book settle.
//
// What must hold after every history, "the head" being the newest version a
// sync pushed, each check named as a failure reports it:
//   [healing]   every sync of the healing phase succeeds;
//   [settle]    with nobody editing, a last round of syncs pushes and pulls
//               nothing;
//   [copy]      every member's copy equals the head, but for the files this
//               computer was told it could not write and those the member
//               changed where her role may not;
//   [lost], [untold]  every line typed by a member whose role may make that
//               change, and not deleted by a member, is in the head, or its
//               author holds it on her own computer ([lost] when she holds
//               it not, and took it not out of her copy herself by a change
//               her role may not send) and was told by a warning or
//               conflict naming its file ([untold] when not);
//   [forbidden] no line typed by a member whose role may not make that change
//               is in the head;
//   [outside]   nothing was written outside the library root and the
//               application folder.
//
// One seed gives one history: every choice comes from the seed, the clocks
// are injected, and a member acting at once runs at a request chosen by the
// seed while the syncing member waits for its answer. ORVIK_SIMULATION_SEEDS
// picks the seeds ("7", "3,9,12" or "100-149"); without it the fixed set
// runs. ORVIK_SIMULATION_OFF names checks to leave out and
// ORVIK_SIMULATION_WITHOUT parts of the history to leave out ("concurrency",
// "clocks", "lasting-faults", "kills", "members", "restricted-writes",
// "book-files", "missing-members", and "saves" and "forgeries", which
// become plain syncs), each a comma-separated list; the first eight draw from
// a random source of their own each, so leaving one out changes the others
// little. A failing seed prints its history as a list of steps; with
// ORVIK_SIMULATION_TRACE=<line> each step says where on every computer that
// line is after it, and ORVIK_SIMULATION_STORY=<path>[|<line>] adds the
// versions' entries of one more path (a copy kept beside a file, say).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <regex>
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
#include "cloud/exchange/role_rules.h"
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

// A history to play: a seed, and whether to play it as the simulation did
// before it had the parts that `kLaterParts` names (they are left out then),
// so that a seed found failing then plays the same history again.
struct Run {
    std::uint64_t seed = 0;
    bool earlier = false;
};
constexpr std::string_view kLaterParts[] = {"concurrency",       "clocks",     "lasting-faults", "kills", "members",
                                            "restricted-writes", "book-files", "missing-members"};

// The seeds CI runs: histories that keep every promise today. Every seed
// that ever failed stays, played as it was found ("true": the earlier
// parts only): here those that pass today (the earlier CI set's 2, 4, 9, 10
// and 12; 1055, 1070, 1076 and 2542; 20786, whose editor lost a scene for good),
// the others in kSeedsAwaitingMends.
constexpr Run kFixedSeeds[] = {{29},
                               {48},
                               {71},
                               {2, true},
                               {4, true},
                               {9, true},
                               {10, true},
                               {12, true},
                               {1055, true},
                               {1070, true},
                               {1076, true},
                               {2542, true},
                               {20786, true},
                               // Found by this referee, passing once both insertions at one point, the
                               // line merge of manuscript files, the loser's notice and the commenter's
                               // rule landed.
                               {1},
                               {5},
                               {1, true},
                               {5, true},
                               {6, true},
                               {7, true},
                               {8, true},
                               {11, true},
                               {14, true},
                               {15, true},
                               {16, true},
                               {21, true},
                               {1003, true},
                               {1045, true},
                               {1067, true},
                               {2115, true},
                               // Found by this referee, passing once a version kept out stays named
                               // until the push that names it goes out, the JSON merges tell whoever
                               // they left out, a book lacking optional members settles, a member who
                               // may only mark the text takes the others' text and deletions, and an
                               // owner's unreadable change is passed over for now, never for good.
                               {2},
                               {3},
                               {4},
                               {6},
                               {8},
                               {9},
                               {10},
                               {13},
                               {21},
                               {42},
                               {43},
                               {102},
                               {3, true},
                               {13, true},
                               // Seeds that fail with one of the merges undone: 5086 without both
                               // insertions at one point kept or without the line merge of manuscript
                               // files, 5159 without the merge of a save made from a scene read before
                               // a sync.
                               {5086},
                               {5159},
                               // Found by this referee: members whose role was lowered (a co-writer,
                               // an editor or a commenter made a viewer, an editor made a commenter)
                               // before a change of theirs went out. The change stays on her computer,
                               // said at each sync, as any her role may not make: the referee counted
                               // only a lowered co-writer's so (the referee's mend).
                               {46},
                               {5006},
                               {5019},
                               {5028},
                               {5029},
                               {5051},
                               {5065},
                               {5073},
                               {5092},
                               {5128},
                               {5133},
                               {5140},
                               {5163},
                               {5168},
                               {5171},
                               // Passing once a sync that failed after its merge set a change of this
                               // computer aside under a "(yours)" name still says so at the next sync
                               // that answers; each fails with that mend undone (the set-aside file
                               // then stays untold on an editor's or a viewer's computer).
                               {5089},
                               {5166},
                               // Found in a run of seeds 5000 to 5199, passing once a conflict's version
                               // names the changes it kept out was made on top of, so that every member
                               // whose words it held is told (5040: Ann's line in Bob's merge that Eve's
                               // version kept out); once the member left out keeps the version agreed
                               // with in the scene's history, also where her file changed since in a way
                               // her role can't send (5076, 5094, 5130: a suggestion or comment, then a
                               // direct edit of that line); and once a file this computer couldn't
                               // write keeps the author of the others' change to it (5161: a synopsis
                               // that a manifest with its book type null couldn't take, kept out later).
                               {5040},
                               {5076},
                               {5094},
                               {5130},
                               {5161},
                               // Found by this referee, passing once the lines a restricted member's
                               // change took out count as her deletions when she may make them (she was
                               // made a co-writer and her change goes out): 41, 106, 5020, 5143, 5181,
                               // 5183; and once the member whose version a conflict kept out is told and
                               // keeps hers also when she pushed again before the winner's push went out,
                               // and so is every member whose changes that version carried (5016, 5160,
                               // 5175, with both).
                               {41},
                               {106},
                               {5016},
                               {5020},
                               {5143},
                               {5160},
                               {5175},
                               {5181},
                               {5183},
                               // Found by this referee, passing once a member whose role may not send a
                               // manuscript file takes the others' version where both changed the same
                               // lines and keeps hers beside it, told at the sync that ends (made a
                               // co-writer later, her kept version took the others' lines out of the book,
                               // naming nobody).
                               {107},
                               {5008},
                               {5014},
                               {5081},
                               {5096},
                               {5097},
                               {5099},
                               {5122},
                               {5153},
                               // Seeds that fail with a wait's rule undone: 6368 when a co-writer's
                               // change that no computer could read for ten minutes is passed over for
                               // good, not for now; 6014 when a viewer's version that can't be read yet
                               // is waited for.
                               {6368},
                               {6014},
                               // A history in which a member makes a share file with nobody else left
                               // in the book: the simulation itself stopped there.
                               {6004},
                               // Found failing before this round's mends, passing once all of them
                               // landed together: 5052 (scene and manuscript lines whose author wasn't
                               // told, a viewer's copy), 5204 and 5237 (viewers' and commenters' scene
                               // copies), 5230 (a scene line whose author wasn't told).
                               {5052},
                               {5204},
                               {5230},
                               {5237},
                               // Found by this referee in a run of seeds 50000 to 61649: a member whose
                               // version a sync set aside under a "(yours)" name, made a co-writer and
                               // lowered again before a sync of hers sent it (51099, 52342: no sync
                               // between; 52276: each held back by a wait; 55271: set aside while she
                               // was a co-writer). She keeps it and is told at each sync; the referee
                               // counted the file among her changes only while she typed into it.
                               {51099},
                               {52276},
                               {52342},
                               {55271},
                               // Found in the same run, passing once a copy a sync kept beside the
                               // others' file under a "(yours)" name, moved on by a file of theirs
                               // written after it under that name ("Chapter (yours)/more.md"), is
                               // told under its new name (a viewer: 50431, 54624; a commenter: 50460;
                               // an editor: 58241).
                               {50431},
                               {50460},
                               {54624},
                               {58241},
                               // Found in a run of seeds 50000 to 61649, passing once the member whose
                               // synopsis a conflict kept out is told, and keeps hers, also where her
                               // sync can't read the winner's entry yet (it waits, and no later pull
                               // reads the version that kept hers out).
                               {51910},
                               {54456},
                               {56602},
                               {59641},
                               // Found in the same run, passing once a version kept out is named by the
                               // member whose change the pull took, not by a later version that only
                               // listed it again past a change never taken (a forger's, a role's that
                               // may not make it), and a restricted member's change passed over as
                               // unreadable stays named by her when another version lists it again.
                               {50646},
                               {51139},
                               {51425},
                               {53345},
                               {57822},
                               // Found in a run of seeds 50000 to 61649, passing once a file merged
                               // cleanly by a sync whose push then failed is agreed with the others'
                               // entry: merged again against the entry before it, an editor's or a
                               // commenter's copy held the others' new paragraph several times and
                               // "changed the text directly" for good (54243, 52645, 51112, 53249),
                               // and a line's author lost it or wasn't told (55410, 54147).
                               {54243},
                               {52645},
                               {51112},
                               {53249},
                               {55410},
                               {54147},
                               // Seeds whose winning version never read on the loser's computer (its
                               // manifest answered 404 until a later whole book stood in for it): the
                               // manuscript lines it kept out went untold, and the next version took
                               // them out of her file.
                               {50543},
                               {51421},
                               {53533},
                               {57647},
                               {58615},
                               // Seeds whose winner deleted, renamed or turned into a folder the file whose
                               // version kept the others' out while her push was held back: the push that
                               // went out at last named nobody.
                               {52286},
                               {54321},
                               // Seeds whose restricted member's version of a manuscript file of the longest
                               // name found no "(yours)" name beside it: she kept it, and once made a
                               // co-writer it took the others' lines out of the book.
                               {58212},
                               {60416},
                               // Found in the same run, passing once an owner's or co-writer's change
                               // that can't be read yet is taken when it reads, though a later change
                               // of the file (a forged version listing a blob the service never had)
                               // came meanwhile: that one took its place, and the copies of whoever
                               // met both in the wait never held the file the others had.
                               {51861},
                               {52137},
                               {52285},
                               // Found in the same run, passing once a member whose role may not send
                               // the book's description takes the others' on a conflict and keeps hers
                               // beside it (kept, it went out over theirs once she was made a co-writer).
                               {52874},
                               {55316},
                               {57222},
                               // Passing once the healing goes on while its syncs still change
                               // something, up to five rounds: a change held back its ten minutes
                               // went out in the second round and was answered in the third, so the
                               // book came to rest a round later (the referee's mend).
                               {51824},
                               {53062},
                               {60237},
                               // Passing once a line that left the book and that its author had
                               // taken out of her own copy by a change her role may not send (an
                               // editor's direct edit of her suggestion) counts as held by her, to
                               // be told of, not as lost: nobody but she took it from her computer
                               // (the referee's mend).
                               {53091},
                               {54692},
                               {54274},
                               {54611},
                               {51634},
                               {57411},
                               // Passing once a save that waited for the book's lock while a sync put
                               // the others' version of its scene in place, and kept its words over a
                               // conflict with it, goes out naming that version's author as replaced,
                               // so that she is told and keeps her words (42 plays such a history once
                               // a file whose common version can't be read yet waits alone).
                               {51616},
                               {51041},
                               {58208},
                               {53433},
                               // Passing once a received description of the book folds into a manifest
                               // the library couldn't read before either (an owner's type written as
                               // null) instead of being refused as damaged for good: her own later
                               // change of it kept the others' out, named after whoever listed it last.
                               {65891},
                               {64299},
                               // Passing once an owner's or co-writer's change listing a blob passed
                               // over here for good as a restricted member's is asked for again, not
                               // passed over unasked: the copy kept what she undid, or lost the scene,
                               // and its versions carried that on.
                               {65333},
                               {66434},
                               // Found in a run of seeds 50000 to 61649, passing once a book's
                               // description or comments that a version never read on the loser's
                               // computer may have kept out (its manifest answered 404 until a later
                               // whole book stood in for it) are kept beside and she is told, as
                               // scenes and manuscript files are (52655, 56016, 57816, 55179: a
                               // synopsis; 53425: a commenter's thread), and so is a file of hers
                               // whose entry in that later book waits to be read (55506).
                               {52655},
                               {53425},
                               {56016},
                               {57816},
                               {55179},
                               {55506},
                               // Found in the same run, passing once an editor's suggestion or a
                               // commenter's comment in a scene that such an unread version kept out is
                               // kept in the history and its author told (53226), and once a blob a
                               // viewer passed over for good as a commenter's is asked for again when an
                               // owner's version lists it as hers (54051, 50716; 65414 of a later run):
                               // the viewer, who can't renew, kept the older file for good.
                               {53226},
                               {54051},
                               {50716},
                               {65414},
                               // Kept waiting for a mend until this round's mends came together: a
                               // forged owner's version listing a blob the service never had, carried
                               // forward as the head's (25), scene lines that were nowhere (5238).
                               {25},
                               {5238},
                               // Passing once a restricted member's change that can't be read yet stays
                               // ahead of an owner's or co-writer's later one that never reads (a blob the
                               // service never had), and once a file taken past such a change, never read
                               // here, keeps what the member holds beside or in the history and tells her
                               // (18 waited for these; 53338: a commenter's thread the co-writer's forged
                               // entry pushed out of the wait).
                               {18},
                               {53338},
                               {59639},
                               {55110},
                               {55336},
                               // Passing once a whole book of an owner or co-writer stands in for the
                               // versions before it that couldn't be read yet only where it reads whole:
                               // a forged one listing a blob the service never had, or an id of the wrong
                               // form, for a file freed them, and the next push listed the entry before
                               // them over a member's change (56024 51498: a forged whole book undid an
                               // editor's thread and the owner's line).
                               {56024},
                               {51498},
                               {50064},
                               {53534},
                               {54407},
                               // Passing once a restricted member's change that reads, standing behind
                               // one that can't be read yet, is not pushed out of the wait by a later
                               // restricted change that can't be read either (a blob the service never
                               // had): it was never taken here, and the owner's next push left its
                               // comments out naming nobody (52697: the commenter's own later forged
                               // one; 70994: another editor's).
                               {52697},
                               {70994},
                               // Passing once a push names every member whose words it left out of a
                               // file: a restricted member's change passed over as unreadable was not
                               // named beside a co-writer's passed over for now there, so the editor's
                               // thread left the book untold.
                               {67784},
                               // Passing once a copy set beside a manuscript file deep in folders is
                               // written wherever the file fits: staged by its whole path, its temporary
                               // name passed the path limit, so a member whose role couldn't send her
                               // version kept it over the others' lines, and once her role let her, her
                               // push took them out naming nobody.
                               {68110},
                               {69944},
                               {70806},
                               // Passing once an owner's or co-writer's change passed over for now stays
                               // ahead of a later change of the file that can't be read either (a forged
                               // entry listing a blob the service never had) and is taken once it reads:
                               // the later one took its place in the wait, and the commenter's copy never
                               // held the file the others had.
                               {70797},
                               // Passing once a forged version of an owner or co-writer that deleted a
                               // file counts as that file's last entry where the head then carries a
                               // forged entry no computer can read (the referee's mend): every copy took
                               // the deletion, and the referee looked for the bytes from before it.
                               {64229},
                               {68168},
                               {68209},
                               {70679},
                               {71672},
                               // Passing once a restricted member's change that waits behind another's
                               // unreadable change stays there when a later owner's or co-writer's change
                               // of the file can't be read either (a forged entry listing a blob the
                               // service never had): it was dropped from the wait, and the copy never
                               // held the editor's or commenter's words the others had.
                               {66098},
                               {64672},
                               {65540},
                               // Passing once a restricted member's forged scene that her role's rule
                               // lets through counts as well (the referee's mend): her line went again
                               // with the first paragraph, so every copy took the scene as she posted it.
                               {52942},
                               // Passing once a member's version kept beside a manuscript file never
                               // takes a name the shared book holds: two losers of one file both kept
                               // theirs as "X (yours)", the second one's copy met the first one's sent
                               // copy as a change of the same file, and her words ended on another
                               // member's computer only (66606; 67881 the same at a file of the owner's).
                               {66606},
                               {67881},
                               // Passing once the words a member sent, kept out by a version her
                               // computer never read, are kept and told of though her role was lowered
                               // since (50629: a co-writer's synopsis, a commenter by the sync that met
                               // it; 53651: a co-writer's synopsis, a viewer by then).
                               {50629},
                               {53651},
                               // Passing once a version kept out is named by every member whose words it
                               // may carry: the editors and commenters whose versions a whole book stood
                               // in for (71589 69327: the whole book's author was named), the authors of
                               // versions it stood in for that couldn't be read (69327), and a member
                               // whose change waited unread when a later one was taken over it (67325).
                               {71589},
                               {69327},
                               {67325},
                               // Passing once a push that held a file back (the others' change to it
                               // couldn't be read yet) keeps naming the versions that file keeps out, for
                               // the push that sends it (69830: a commenter's comment left untold).
                               {69830},
                               // Passing once a file the book went on without, past a version that
                               // couldn't be read and may have kept hers out, is kept and she is told
                               // (69686: the owner's version kept a co-writer's scene out, then deleted it).
                               {69686}};

// Seeds that fail today, each for a promise whose mend has not landed yet,
// a few for each. The mends' integrator moves a seed into kFixedSeeds once
// it passes; ORVIK_SIMULATION_SEEDS=awaiting plays them all.
constexpr Run kSeedsAwaitingMends[] = {
    // Found failing in a run of seeds 5200 to 5239, not sorted yet: comments.json threads that are
    // nowhere.
    {5206},
};

std::vector<Run> seed_list(const std::string& text) {
    if (text == "awaiting") return {std::begin(kSeedsAwaitingMends), std::end(kSeedsAwaitingMends)};
    std::vector<Run> seeds;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        if (item.empty()) continue;
        const bool earlier = item.ends_with("/earlier");
        if (earlier) item.resize(item.size() - 8);
        const std::size_t dash = item.find('-');
        const std::uint64_t first = std::stoull(item.substr(0, dash));
        const std::uint64_t last = dash == std::string::npos ? first : std::stoull(item.substr(dash + 1));
        for (std::uint64_t s = first; s <= last; ++s) seeds.push_back({s, earlier});
    }
    return seeds;
}

std::vector<Run> chosen_seeds() {
    const char* text = std::getenv("ORVIK_SIMULATION_SEEDS");
    if (!text || !*text) return {std::begin(kFixedSeeds), std::end(kFixedSeeds)};
    return seed_list(text);
}

std::string run_name(const Run& run) { return std::to_string(run.seed) + (run.earlier ? "/earlier" : ""); }
// How GoogleTest names a run's parameter in its output.
void PrintTo(const Run& run, std::ostream* out) { *out << run_name(run); }

// The names an environment variable lists, comma-separated.
std::set<std::string> names_in(const char* variable) {
    std::set<std::string> out;
    const char* text = std::getenv(variable);
    std::stringstream list(text ? text : "");
    for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty()) out.insert(item);
    }
    return out;
}
bool check_on(const std::string& check) { return !names_in("ORVIK_SIMULATION_OFF").contains(check); }
bool part_on(const std::string& part, const Run& run) {
    if (run.earlier && std::find(std::begin(kLaterParts), std::end(kLaterParts), part) != std::end(kLaterParts))
        return false;
    return !names_in("ORVIK_SIMULATION_WITHOUT").contains(part);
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

// The tokens (lines typed by the simulation, "w<seed>m<member>n<count>.")
// that the bytes hold.
std::set<std::string> tokens_in(std::string_view bytes, std::string_view prefix) {
    std::set<std::string> out;
    for (std::size_t at = bytes.find(prefix); at != std::string_view::npos; at = bytes.find(prefix, at + 1)) {
        const std::size_t end = bytes.find('.', at);
        if (end == std::string_view::npos) break;
        out.emplace(bytes.substr(at, end - at + 1));
    }
    return out;
}

// ---- clocks -----------------------------------------------------------------------

// One clock per computer: the world's time (moved by the simulation) plus
// that computer's own offset, which may jump forward or back. The product
// reads the clock of the person acting at the moment. Each computer's
// uptime is the world's time since the start, which no jump moves.
class ComputerClocks : public Clock {
public:
    explicit ComputerClocks(std::int64_t start_millis) : start_(start_millis), world_(start_millis) {}
    Timestamp now() const override {
        return Timestamp::from_unix_millis(world_.load() + offsets_[current_.load()].load());
    }
    Uptime uptime() const override { return {"computer-" + std::to_string(current_.load()), world_.load() - start_}; }
    void advance_millis(std::int64_t millis) { world_ += millis; }
    void act_as(std::size_t person) { current_ = person; }
    void set_offset(std::size_t person, std::int64_t millis) { offsets_[person] = millis; }
    std::int64_t offset(std::size_t person) const { return offsets_[person].load(); }
    std::int64_t world_millis() const { return world_.load(); }

private:
    const std::int64_t start_;
    std::atomic<std::int64_t> world_;
    std::atomic<std::size_t> current_{0};
    std::array<std::atomic<std::int64_t>, 8> offsets_{};
};

// ---- one member -----------------------------------------------------------------

// A line typed: who typed it, whether her role may make that change, and
// the files it stood in (a rename adds one).
struct Line {
    std::size_t author = 0;
    bool may = true;
    std::set<std::string> paths;
    // Only a forged version held it: it was never on her computer, so no
    // later role of hers sends it.
    bool forged = false;
};

struct Member {
    Person* person = nullptr;
    std::size_t person_index = 0;
    std::string role;
    std::string folder;
    bool full = false;      // may change the whole book
    std::size_t steps = 0;  // left to play
    bool joined = true;     // false until a late joiner joins
    bool removed = false;   // the owner removed her
    // Every warning and conflict a sync or an opened share file gave her.
    std::vector<std::string> notices;
    // Paths she was told this computer could not write or remove.
    std::set<std::string> unwritable;
    // Paths she changed where her role may not (they stay on her computer),
    // and those she changed since her last sync (refused too if her role
    // is lowered before it).
    std::set<std::string> own_refused;
    std::set<std::string> unsynced;
    // Lines her changes took out where her role may not: they stay on her
    // computer, and go out as her deletions once she may make them.
    std::set<std::string> refused_removals;
    // An exchange copy: the book as a share file from member `partner` made
    // it in this person's library; its edits go back as share-file updates.
    std::optional<std::size_t> partner;
    std::string exchange_id;             // this side's
    std::string partner_exchange_id;     // the partner's
    std::map<std::string, Line> unsent;  // lines typed here, not yet opened by the partner
};

// A member acting while another syncs: at the syncing member's request
// number `at` (counted over the version, blob and push requests), or at her
// push.
struct AtOnce {
    std::size_t member = 0;
    std::size_t at = 0;
    bool at_push = false;
};

// A fault of the service that outlives syncs: a blob or a version that
// answers 404 until the world's clock passes `until`, to one person or all.
struct Outage {
    std::string path_regex;
    std::string what;
    std::int64_t until = 0;
    std::optional<std::size_t> person;
};

class Simulation : public TwoPeopleTest, public ::testing::WithParamInterface<Run> {
protected:
    // Every member's home in memory: a history writes and removes many
    // thousands of files, and a disk's file system may search long for each
    // new file's place.
    Simulation()
        : TwoPeopleTest(TempStorage::Memory),
          rng_(GetParam().seed),
          concurrency_rng_(GetParam().seed * 7 + 1),
          clock_rng_(GetParam().seed * 7 + 2),
          outage_rng_(GetParam().seed * 7 + 3),
          members_rng_(GetParam().seed * 7 + 4),
          writes_rng_(GetParam().seed * 7 + 5),
          book_rng_(GetParam().seed * 7 + 6),
          clock_(1'767'600'000'000),
          scoped_clock_(clock_),
          world_lock_(world_) {}
    ~Simulation() override { service_.set_request_hook(nullptr); }

    void run() {
        service_.set_request_hook([this](const RecordedRequest& r) { at_request(r); });
        set_up_book();
        if (::testing::Test::HasFatalFailure()) return;
        play_histories();
        heal();
        check_promises();
        std::sort(failures_.begin(), failures_.end());
        failures_.erase(std::unique(failures_.begin(), failures_.end()), failures_.end());
        if (!failures_.empty()) {
            std::string report = "seed " + run_name(GetParam()) + " broke a promise:\n";
            for (const auto& f : failures_) report += "  - " + f + "\n";
            // ORVIK_SIMULATION_STORY=<path>[|<line>]: that path's versions too.
            if (const char* story = std::getenv("ORVIK_SIMULATION_STORY"); story && *story) {
                const std::string text = story;
                const auto bar = text.find('|');
                report += story_of(text.substr(0, bar), bar == std::string::npos ? "" : text.substr(bar + 1)) + "\n";
            }
            report +=
                "history (reproduce with ORVIK_SIMULATION_SEEDS=" + run_name(GetParam()) + " scripts/simulate.sh):\n";
            for (std::size_t i = 0; i < history_.size(); ++i)
                report += "  " + std::to_string(i + 1) + ". " + history_[i] + "\n";
            ADD_FAILURE() << report;
        }
    }

    void fail(const std::string& check, const std::string& text) {
        if (check_on(check)) failures_.push_back("[" + check + "] " + text);
    }

    // Points the environment and the clock at the member's computer.
    void act_as(std::size_t m) {
        members_[m].person->use(env_);
        clock_.act_as(members_[m].person_index);
    }

    // ---- set-up ---------------------------------------------------------------

    void set_up_book() {
        const std::size_t count = rng_.between(3, 5);
        people_.push_back(&ann_);
        people_.push_back(&bob_);
        static const char* names[] = {"cyd", "dee", "eve"};
        for (std::size_t i = 2; i < count; ++i) {
            extra_.push_back(std::make_unique<Person>(names[i - 2], std::string(names[i - 2]) + "@example.com",
                                                      TempStorage::Memory));
            people_.push_back(extra_.back().get());
        }
        for (Person* p : people_) {
            sign_up_once(*p);
            if (::testing::Test::HasFatalFailure()) return;
        }
        Member owner{&ann_, 0, "owner", create_book(ann_, "Tide"), true, rng_.between(30, 80)};
        members_.push_back(owner);
        act_as(0);
        kept(0, save_scene(0, scene_id_, {typed(0), typed(0), typed(0)}), "scenes/" + scene_id_ + ".json");
        write_text(ann_.library() / owner.folder / "manuscript" / "notes.txt", join_lines({typed(0), typed(0)}));
        kept(0, true, "manuscript/notes.txt");
        if (part_on("missing-members") && book_rng_.percent(40)) drop_optional_members(0);
        ok(ann_, "collab_enable", Value::object({{"folderName", owner.folder}}));
        sync(ann_, owner.folder);
        static const std::vector<std::string> roles{"cowriter", "cowriter", "editor", "commenter", "viewer"};
        for (std::size_t i = 1; i < people_.size(); ++i) {
            Member m{people_[i], i, rng_.pick(roles), "", false, rng_.between(30, 80)};
            m.full = m.role == "cowriter";
            if (part_on("members") && members_rng_.percent(25)) {
                m.joined = false;
                members_.push_back(m);
                continue;
            }
            share_with(ann_, *m.person, m.role);
            m.folder = join(ann_, *m.person);
            ASSERT_FALSE(m.folder.empty()) << m.person->name() << " could not join";
            members_.push_back(m);
        }
        std::string cast;
        for (const Member& m : members_)
            cast += " " + m.person->name() + " (" + m.role + (m.joined ? "" : ", joins later") + ")";
        note("book " + owner.folder + " shared; members:" + cast);
        key_ = std::make_unique<SecretKey>(book_key(ann_));
    }

    // A book from an earlier version or an edited file: its manifest lacks
    // optional members or holds them as null.
    void drop_optional_members(std::size_t m) {
        const fs::path file = book(m) / "manifest.json";
        Value manifest = json::parse(read_text(file));
        std::string what;
        for (const char* key : {"bookType", "subtitle", "synopsis"}) {
            if (!book_rng_.percent(key[0] == 'b' ? 80 : 30)) continue;
            if (book_rng_.percent(50)) {
                manifest.as_object().erase(key);
                what += std::string(what.empty() ? "" : ", ") + "no " + key;
            } else {
                manifest[key] = Value();
                what += std::string(what.empty() ? "" : ", ") + key + " null";
            }
        }
        if (what.empty()) return;
        write_text(file, json::to_pretty(manifest));
        note(who(m) + "'s manifest.json has " + what);
    }

    void join_now(std::size_t m) {
        act_as(m);
        members_[m].joined = true;
        share_with(ann_, *members_[m].person, members_[m].role);
        members_[m].folder = join(ann_, *members_[m].person);
        note(who(m) + " joins as " + members_[m].role + (members_[m].folder.empty() ? ": failed" : ""));
        if (members_[m].folder.empty()) {
            members_[m].removed = true;
            members_[m].steps = 0;
        }
    }

    // The roles in the order of what they may change, each all that the one
    // before may and more.
    static int rank_of(const std::string& role) {
        if (role == "viewer") return 0;
        if (role == "commenter") return 1;
        if (role == "editor") return 2;
        return 3;
    }

    // The owner gives a member another role, or removes her.
    void change_members() {
        std::vector<std::size_t> others;
        for (std::size_t i = 1; i < members_.size(); ++i) {
            if (members_[i].joined && !members_[i].removed && !members_[i].partner) others.push_back(i);
        }
        if (others.empty()) return;
        const std::size_t x = others[members_rng_.below(others.size())];
        const std::string email = members_[x].person->email();
        if (members_rng_.percent(25)) {
            service_.update_shared_book(collab_id(), [&](TestSharedBook& b) { b.members.erase(email); });
            members_[x].removed = true;
            members_[x].steps = 0;
            return note("ann removes " + who(x) + " from the book");
        }
        static const std::vector<std::string> roles{"cowriter", "editor", "commenter", "viewer"};
        const std::string role = roles[members_rng_.below(roles.size())];
        if (role == members_[x].role) return;
        service_.update_shared_book(collab_id(), [&](TestSharedBook& b) {
            if (auto it = b.members.find(email); it != b.members.end()) it->second.role = role;
        });
        // What she changed and has not synced yet, where the new role may
        // not make that change, stays on her computer as such a change: a
        // co-writer's every change, an editor's comment threads once she is
        // a viewer, her suggestions once she only comments.
        if (rank_of(role) < rank_of(members_[x].role)) {
            for (const auto& p : members_[x].unsynced) {
                if (members_[x].full || exchange::check_file_change(role, p) || exchange::is_scene_file(p))
                    members_[x].own_refused.insert(p);
            }
        }
        if (role == "cowriter" && !members_[x].full) {
            // Her changes that stayed on her computer may go out now.
            for (auto& [t, line] : lines_) {
                if (line.author == x && !line.forged) line.may = true;
            }
            members_[x].own_refused.clear();
            // So may the lines her changes took out.
            deleted_.insert(members_[x].refused_removals.begin(), members_[x].refused_removals.end());
            members_[x].refused_removals.clear();
        }
        members_[x].role = role;
        members_[x].full = role == "cowriter";
        note("ann makes " + who(x) + " " + role);
    }

    // A computer's clock jumps (set right, a sleep across a time change, a
    // clock a day ahead), or comes back to the world's time.
    void jump_clock(std::size_t m) {
        static const std::int64_t jumps[] = {-86'400'000, -7'200'000, -900'000, -120'000,  0,
                                             0,           120'000,    900'000,  7'200'000, 86'400'000};
        const std::int64_t offset = jumps[clock_rng_.below(std::size(jumps))];
        clock_.set_offset(members_[m].person_index, offset);
        note(who(m) + "'s clock now runs " + std::to_string(offset / 1000) + " s from the world's");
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
            if (!members_[m].joined) {
                if (rng_.percent(10)) join_now(m);
                continue;
            }
            if (part_on("members") && members_rng_.percent(2)) change_members();
            if (part_on("clocks") && clock_rng_.percent(4)) jump_clock(m);
            act_as(m);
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
        if (roll < 80) {
            if (!book_files_step(m)) sync_step(m);
            return;
        }
        if (roll < 88) return part_on("saves") ? sync_with_save(m) : sync_step(m);
        if (roll < 91) return part_on("forgeries") ? forge(m) : sync_step(m);
        if (roll < 95) return exchange_step(m);
        return sync_step(m);
    }

    // Now and then, instead of a sync: the book's description, its
    // comments or a picture changed. True when one was.
    bool book_files_step(std::size_t m) {
        if (!part_on("book-files") || !book_rng_.percent(30)) return false;
        switch (book_rng_.below(3)) {
            case 0:
                return change_description(m);
            case 1:
                return add_comment_thread(m);
            default:
                return change_picture(m);
        }
    }

    void limited_step(std::size_t m) {
        if (rng_.percent(15)) return part_on("forgeries") ? forge(m) : sync_step(m);
        if (part_on("restricted-writes") && writes_rng_.percent(35)) {
            const std::string& role = members_[m].role;
            const std::size_t roll = writes_rng_.below(100);
            if (role == "editor" && roll < 60) return suggest(m);
            if (role == "commenter" && roll < 40) return comment_mark(m);
            if ((role == "editor" || role == "commenter") && roll < 80) {
                if (add_comment_thread(m)) return;
            }
            if (roll < 90) return edit_line(m);  // a change her role may not make
        }
        sync_step(m);
    }

    std::string token(std::size_t m) {
        return "w" + std::to_string(GetParam().seed) + "m" + std::to_string(m) + "n" + std::to_string(++tokens_) + ".";
    }
    std::string token_prefix() const { return "w" + std::to_string(GetParam().seed) + "m"; }
    bool part_on(const std::string& part) const { return simulation::part_on(part, GetParam()); }
    // A line typed by the member; it counts once kept() says it was saved.
    std::string typed(std::size_t m) {
        std::string t = token(m);
        pending_.push_back(t);
        return t;
    }
    // The lines typed since the last call were saved into `path` (or
    // dropped when not); `may` says whether the member's role may make
    // that change.
    void kept(std::size_t m, bool saved, const std::string& path, std::optional<bool> may = std::nullopt) {
        last_typed_.clear();
        for (const auto& t : pending_) last_typed_ += " " + t;
        if (!last_typed_.empty()) last_typed_ = " [" + last_typed_.substr(1) + "]";
        const bool allowed = may.value_or(members_[m].full);
        if (saved) {
            if (!allowed) members_[m].own_refused.insert(path);
            members_[m].unsynced.insert(path);
            for (auto& t : pending_) {
                Line line{m, allowed, {path}};
                if (members_[m].partner) {
                    members_[m].unsent[t] = line;
                } else {
                    lines_[t] = line;
                }
            }
        }
        pending_.clear();
    }
    void note(const std::string& text) {
        history_.push_back(text);
        // ORVIK_SIMULATION_TRACE=<line>: after each step, where that line is.
        static const char* traced = std::getenv("ORVIK_SIMULATION_TRACE");
        if (!traced || !*traced) return;
        std::string where;
        for (const Person* p : people_) {
            for (const auto& f : files_below(p->library())) {
                const auto bytes = try_read(p->library() / f);
                if (bytes && contains(*bytes, traced)) where += " " + p->name() + ":" + f;
            }
        }
        history_.back() += "\n        [trace]" + (where.empty() ? std::string(" nowhere") : where);
    }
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
    // A full member's change took these bytes out of a file: the lines in
    // them were deleted by a member.
    void forget(const std::string& bytes) {
        for (const auto& t : tokens_in(bytes, token_prefix())) deleted_.insert(t);
    }
    // The member's change took these lines out of her copy. A full member's
    // change takes them out of the book. Another member's stays on her
    // computer and leaves the book's lines be, but where it took out lines
    // of her own that the head doesn't hold, her copy was their one place:
    // she deleted them.
    void forget_lines(std::size_t m, const std::set<std::string>& tokens) {
        if (members_[m].full) {
            deleted_.insert(tokens.begin(), tokens.end());
            return;
        }
        members_[m].refused_removals.insert(tokens.begin(), tokens.end());
        std::optional<std::map<std::string, std::string>> head;
        for (const auto& t : tokens) {
            const auto it = lines_.find(t);
            if (it == lines_.end() || it->second.author != m) continue;
            if (!head) head = good_head();
            const bool in_head =
                std::any_of(head->begin(), head->end(), [&](const auto& file) { return contains(file.second, t); });
            if (!in_head) deleted_.insert(t);
        }
    }
    void forget_file(std::size_t m, const std::string& path) {
        if (const auto bytes = try_read(book(m) / path)) forget_lines(m, tokens_in(*bytes, token_prefix()));
    }
    // The tokens that the member's write of `path` took out.
    void forget_replaced(std::size_t m, const std::optional<std::string>& before, const std::string& path) {
        if (!before) return;
        const auto after = try_read(book(m) / path).value_or("");
        const auto now = tokens_in(after, token_prefix());
        std::set<std::string> gone;
        for (const auto& t : tokens_in(*before, token_prefix())) {
            if (!now.contains(t)) gone.insert(t);
        }
        forget_lines(m, gone);
    }
    void moved(std::size_t m, const std::string& to) {
        const auto bytes = try_read(book(m) / to);
        if (!bytes) return;
        for (const auto& t : tokens_in(*bytes, token_prefix())) {
            if (auto it = lines_.find(t); it != lines_.end()) it->second.paths.insert(to);
            if (auto it = members_[m].unsent.find(t); it != members_[m].unsent.end()) it->second.paths.insert(to);
        }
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
        for (const auto& f : files_below(book(m) / "manuscript")) {
            if (!f.ends_with(".png")) out.push_back("manuscript/" + f);
        }
        return out;
    }
    std::vector<std::string> text_paths(std::size_t m) {
        auto out = scene_paths(m);
        for (auto& p : manuscript_paths(m)) out.push_back(std::move(p));
        return out;
    }
    static std::string scene_id_of(const std::string& path) { return path.substr(7, path.size() - 12); }

    // Saves as the editor does (the scene commands); false when refused.
    bool save_scene_value(std::size_t m, const Value& scene) {
        try {
            storage::write_scene(members_[m].folder, rec::from_value<records::SceneFile>(scene));
            return true;
        } catch (const std::exception& e) {
            note("   save refused: " + std::string(e.what()));
            return false;
        }
    }
    bool save_scene(std::size_t m, const std::string& id, const std::vector<std::string>& paragraphs) {
        return save_scene_value(m, scene_file(id, paragraphs));
    }
    // The scene with these paragraphs, keeping each paragraph node (its
    // comment marks and suggestions) whose text stays as it was.
    Value scene_with(std::size_t m, const std::string& path, const std::vector<std::string>& paragraphs) {
        Value scene = scene_file(scene_id_of(path), paragraphs);
        const auto bytes = try_read(book(m) / path);
        if (!bytes) return scene;
        try {
            const Value old = json::parse(*bytes);
            const Value* content = old.find("doc") ? old.find("doc")->find("content") : nullptr;
            if (!content || !content->is_array()) return scene;
            std::vector<std::pair<std::string, const Value*>> nodes;
            for (const auto& node : content->as_array()) {
                nodes.emplace_back(
                    paragraphs_of(Value::object({{"doc", Value::object({{"content", Value::array({node})}})}})).front(),
                    &node);
            }
            json::Array out;
            for (const auto& p : paragraphs) {
                auto it =
                    std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.second && n.first == p; });
                if (it == nodes.end()) {
                    out.push_back(paragraph(p));
                } else {
                    out.push_back(*it->second);
                    it->second = nullptr;
                }
            }
            scene["doc"]["content"] = Value(std::move(out));
        } catch (const std::exception&) {}
        return scene;
    }
    bool write_lines(std::size_t m, const std::string& path, const std::vector<std::string>& lines) {
        if (path.starts_with("scenes/")) return save_scene_value(m, scene_with(m, path, lines));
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

    void change_lines(std::size_t m, const char* what, const std::function<bool(std::vector<std::string>&)>& change) {
        const auto paths = text_paths(m);
        if (paths.empty()) return members_[m].full ? new_manuscript(m) : void();
        const std::string path = rng_.pick(paths);
        auto lines = lines_of(m, path);
        if (!lines) return;
        if (!change(*lines)) return kept(m, false, path);
        const auto before = try_read(book(m) / path);
        const bool saved = write_lines(m, path, *lines);
        kept(m, saved, path);
        if (saved) {
            forget_replaced(m, before, path);
            note(who(m) + " " + what + " in " + path + last_typed_ +
                 (members_[m].full || members_[m].partner ? "" : " (her role may not)"));
        }
    }
    void edit_line(std::size_t m) {
        change_lines(m, "edits a line", [&](std::vector<std::string>& lines) {
            if (lines.empty()) return false;
            lines[rng_.below(lines.size())] = typed(m);
            return true;
        });
    }
    void add_line(std::size_t m) {
        change_lines(m, "adds a line", [&](std::vector<std::string>& lines) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(rng_.below(lines.size() + 1)), typed(m));
            return true;
        });
    }
    void delete_line(std::size_t m) {
        change_lines(m, "deletes a line", [&](std::vector<std::string>& lines) {
            if (lines.empty()) return false;
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(rng_.below(lines.size())));
            return true;
        });
    }

    void new_scene(std::size_t m) {
        const std::string id = new_scene_id(rng_);
        if (fs::exists(book(m) / "scenes" / (id + ".json"))) return;
        const bool saved = save_scene(m, id, {typed(m)});
        kept(m, saved, "scenes/" + id + ".json");
        if (saved) note(who(m) + " makes scenes/" + id + ".json" + last_typed_);
    }
    void new_manuscript(std::size_t m) {
        const std::string path = "manuscript/" + new_file_name(rng_);
        std::error_code ec;
        if (fs::exists(book(m) / path, ec)) return;
        const bool written = write_file(m, path, join_lines({typed(m), typed(m)}));
        kept(m, written, path);
        if (written) note(who(m) + " makes " + path + last_typed_);
    }
    void delete_file(std::size_t m, bool scene) {
        const auto paths = scene ? scene_paths(m) : manuscript_paths(m);
        if (paths.empty()) return;
        const std::string path = rng_.pick(paths);
        forget_file(m, path);
        fs::remove(book(m) / path);
        members_[m].unsynced.insert(path);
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
        const auto before = try_read(book(m) / from);
        fs::remove(book(m) / from);
        moved(m, to);
        // What the rename left out (a scene's marks) was taken out by her.
        if (before && members_[m].full) {
            const auto kept_tokens = tokens_in(try_read(book(m) / to).value_or(""), token_prefix());
            for (const auto& t : tokens_in(*before, token_prefix())) {
                if (!kept_tokens.contains(t)) deleted_.insert(t);
            }
        }
        members_[m].unsynced.insert(from);
        members_[m].unsynced.insert(to);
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
            forget_file(m, path);
            fs::remove(book(m) / path);
            const std::string inner = path + "/" + new_file_name(rng_);
            kept(m, write_file(m, inner, join_lines({typed(m)})), inner);
            members_[m].unsynced.insert(path);
            note(who(m) + " turns the file " + path + " into a folder holding " + inner + last_typed_);
        } else {
            const std::string folder = rng_.pick(std::vector<std::string>(folders.begin(), folders.end()));
            for (const auto& f : files_below(book(m) / folder)) forget_file(m, folder + "/" + f);
            fs::remove_all(book(m) / folder);
            kept(m, write_file(m, folder, join_lines({typed(m)})), folder);
            note(who(m) + " turns the folder " + folder + " into a file" + last_typed_);
        }
    }

    // ---- the book's other files, and restricted members' own changes ----------------

    // A scene's paragraph, as a value to change in place.
    struct SceneAt {
        std::string path;
        Value scene;
        std::size_t block = 0;  // the paragraph's place in the document
        Value& node() { return scene["doc"]["content"].as_array()[block]; }
    };
    std::optional<SceneAt> some_paragraph(std::size_t m, Rng& rng) {
        const auto paths = scene_paths(m);
        if (paths.empty()) return std::nullopt;
        SceneAt at{paths[rng.below(paths.size())], Value(), 0};
        const auto bytes = try_read(book(m) / at.path);
        if (!bytes) return std::nullopt;
        try {
            at.scene = json::parse(*bytes);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        const Value* doc = at.scene.find("doc");
        const Value* content = doc ? doc->find("content") : nullptr;
        if (!content || !content->is_array()) return std::nullopt;
        std::vector<std::size_t> paragraphs;
        for (std::size_t i = 0; i < content->as_array().size(); ++i) {
            const Value& b = content->as_array()[i];
            const Value* inner = b.find("content");
            if (text_of(b, "type") == "paragraph" && inner && inner->is_array() && !inner->as_array().empty() &&
                inner->as_array().front().find("text"))
                paragraphs.push_back(i);
        }
        if (paragraphs.empty()) return std::nullopt;
        at.block = paragraphs[rng.below(paragraphs.size())];
        return at;
    }
    // An editor suggests inserting words at the end of a paragraph.
    void suggest(std::size_t m) {
        auto at = some_paragraph(m, writes_rng_);
        if (!at) return sync_step(m);
        const std::string t = typed(m);
        at->node()["content"].as_array().push_back(
            Value::object({{"type", "text"},
                           {"text", " " + t},
                           {"marks", Value::array({Value::object({{"type", "suggestionInsert"},
                                                                  {"attrs", Value::object({{"id", "sg-" + t}})}})})}}));
        const bool saved = save_scene_value(m, at->scene);
        kept(m, saved, at->path, true);
        if (saved) note(who(m) + " suggests words in " + at->path + last_typed_);
    }
    // A commenter marks a paragraph's first words with a comment.
    void comment_mark(std::size_t m) {
        auto at = some_paragraph(m, writes_rng_);
        if (!at) return sync_step(m);
        Value& text = at->node()["content"].as_array().front();
        const std::string t = typed(m);
        json::Array marks = text.find("marks") && text["marks"].is_array() ? text["marks"].as_array() : json::Array{};
        marks.push_back(Value::object({{"type", "comment"}, {"attrs", Value::object({{"commentId", t}})}}));
        text["marks"] = Value(std::move(marks));
        const bool saved = save_scene_value(m, at->scene);
        kept(m, saved, at->path, true);
        if (saved) note(who(m) + " marks a comment in " + at->path + last_typed_);
    }
    // A new comment thread in comments.json; false when the file is not a
    // comments file the simulation can add to.
    bool add_comment_thread(std::size_t m) {
        const fs::path file = book(m) / "comments.json";
        Value comments = Value::object({{"schemaVersion", 1}, {"threads", Value::array({})}});
        if (const auto bytes = try_read(file)) {
            try {
                comments = json::parse(*bytes);
            } catch (const std::exception&) {
                return false;
            }
        }
        if (!comments.is_object() || !comments.find("threads") || !comments["threads"].is_array()) return false;
        const std::string t = typed(m);
        comments["threads"].as_array().push_back(Value::object({{"body", t},
                                                                {"createdAt", "2026-01-05T00:00:00+00:00"},
                                                                {"id", "th-" + t},
                                                                {"replies", Value::array({})},
                                                                {"resolved", false}}));
        const bool saved = write_file(m, "comments.json", json::to_compact(comments));
        kept(m, saved, "comments.json", true);
        if (saved) note(who(m) + " opens a comment thread in comments.json" + last_typed_);
        return saved;
    }
    // A full member's new synopsis (book.json is the manifest's description).
    bool change_description(std::size_t m) {
        const fs::path file = book(m) / "manifest.json";
        Value manifest;
        try {
            manifest = json::parse(read_text(file));
        } catch (const std::exception&) {
            return false;
        }
        if (!manifest.is_object()) return false;
        if (const Value* old = manifest.find("synopsis"); old && old->is_string() && members_[m].full)
            forget(old->as_string());
        const std::string t = typed(m);
        manifest["synopsis"] = Value("Synopsis " + t);
        const bool saved = write_file(m, "manifest.json", json::to_pretty(manifest));
        kept(m, saved, "book.json");
        if (saved) note(who(m) + " changes the synopsis" + last_typed_);
        return saved;
    }
    // A picture made or replaced (bytes that are no text).
    bool change_picture(std::size_t m) {
        std::vector<std::string> pictures;
        for (const auto& f : files_below(book(m) / "manuscript" / "pictures")) {
            if (f.ends_with(".png")) pictures.push_back("manuscript/pictures/" + f);
        }
        const std::string path = !pictures.empty() && book_rng_.percent(50)
                                     ? pictures[book_rng_.below(pictures.size())]
                                     : "manuscript/pictures/p" + letters(book_rng_, 6, "abcdef0123") + ".png";
        const auto before = try_read(book(m) / path);
        std::string bytes = "\x89PNG\r\n\x1a\n";
        bytes += letters(book_rng_, 40, std::string_view("\x01\x02\x03\xff\xfe\x80 ", 8));
        bytes += typed(m);
        bytes += std::string("\0\x7f\x90", 3);
        const bool saved = write_file(m, path, bytes);
        kept(m, saved, path);
        if (saved) {
            forget_replaced(m, before, path);
            note(who(m) + (before ? " replaces the picture " : " adds the picture ") + path + last_typed_);
        }
        return saved;
    }
    // ---- share files between two members -----------------------------------------

    std::optional<Value> command(std::size_t m, const std::string& name, const Value& args, std::string& failure) {
        act_as(m);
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
                const std::string said = w.is_string() ? w.as_string() : json::to_compact(w);
                told(m, said);
                text += std::string("; ") + (list[0] == 'w' ? "warning: " : "conflict: ") + said;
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
            if (i != x && !members_[i].partner && members_[i].joined) others.push_back(i);
        }
        // Everyone else left the book or hasn't joined yet.
        if (others.empty()) return sync_step(x);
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
        Member c{members_[y].person,         members_[y].person_index, role,
                 text_of(*result, "folder"), role == "cowriter",       rng_.between(10, 30)};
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
        std::map<std::string, Line> sent;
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
            for (const auto& [t, line] : sent) {
                lines_[t] = line;
                members_[from].unsent.erase(t);
            }
        }
        note(name + " sends an update; " + (from_copy ? who(other) : who(other) + "'s copy " + members_[other].folder) +
             " opens it: " + text);
    }

    // ---- syncs under faults ---------------------------------------------------------

    void told(std::size_t m, const std::string& said) {
        members_[m].notices.push_back(said);
        for (const char* kind :
             {" couldn't be written on this computer: ", " couldn't be removed on this computer: "}) {
            if (const std::size_t at = said.find(kind); at != std::string::npos)
                members_[m].unwritable.insert(said.substr(0, at));
        }
        // A change her role may not make, set aside under a new name where
        // the others' file came, is still hers alone: it stays on her
        // computer under that name, as it stood under the old one. So is
        // her version of a file that a conflict kept out of the book, kept
        // beside it, once her role may not add files (she wrote it before
        // her role was lowered): it is hers to keep, not to send.
        for (const char* kind :
             {" was in the way of a file of the others; yours is kept as ", " was changed by both of you; "}) {
            const std::size_t at = said.find(kind);
            const std::size_t as = said.find("yours is kept as ");
            if (at == std::string::npos || as == std::string::npos || !said.ends_with(".")) continue;
            const std::size_t from = as + std::string_view("yours is kept as ").size();
            const std::string kept = said.substr(from, said.size() - 1 - from);
            if (!members_[m].full || exempt(members_[m].own_refused, said.substr(0, at)))
                members_[m].own_refused.insert(kept);
            // Until a sync of hers sends it, it is one of her unsent
            // changes, refused if her role is lowered first.
            members_[m].unsynced.insert(kept);
        }
    }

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
                if (part_on("kills") && outage_rng_.percent(50)) {
                    // The push goes out and the computer dies before it
                    // reads the answer (so before the state's last write).
                    a.lose_answer = true;
                    service_.script_matching("POST", ".*/snapshots", a);
                    return "the push is taken and its answer lost";
                }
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

    // Now and then a fault that outlives syncs begins: the newest change's
    // blob (or the head version) answers 404 for minutes, to one member or
    // to all (a blob store outage, a proxy that keeps a 404).
    void maybe_begin_outage() {
        if (!part_on("lasting-faults") || !outage_rng_.percent(6)) return;
        const auto b = service_.shared_book(collab_id());
        if (!b || b->versions.empty()) return;
        Outage o;
        const std::int64_t minutes = static_cast<std::int64_t>(outage_rng_.between(1, 16));
        o.until = clock_.world_millis() + minutes * 60'000;
        if (outage_rng_.percent(50)) {
            std::vector<std::size_t> joined;
            for (std::size_t i = 0; i < members_.size(); ++i) {
                if (members_[i].joined && !members_[i].partner) joined.push_back(i);
            }
            o.person = members_[joined[outage_rng_.below(joined.size())]].person_index;
        }
        const std::string head = text_of(b->versions.back(), "snapshotId");
        if (outage_rng_.percent(25)) {
            o.path_regex = ".*/snapshots/" + head;
            o.what = "the head version " + head;
        } else {
            const auto files = version_files(*b, b->versions.back());
            const auto older =
                b->versions.size() > 1 ? version_files(*b, b->versions[b->versions.size() - 2]) : std::nullopt;
            std::vector<std::string> changed;
            if (files) {
                for (const auto& [p, f] : *files) {
                    if (!older || !older->contains(p) || older->at(p).blob != f.blob) changed.push_back(p);
                }
            }
            if (changed.empty()) return;
            const std::string path = changed[outage_rng_.below(changed.size())];
            o.path_regex = ".*/blobs/" + files->at(path).blob;
            o.what = "the blob of " + path;
        }
        note("from now on for " + std::to_string(minutes) + " min " + o.what + " answers 404 to " +
             (o.person ? people_[*o.person]->name() : std::string("everyone")));
        outages_.push_back(std::move(o));
    }
    void script_outages(std::size_t m) {
        std::erase_if(outages_, [&](const Outage& o) { return o.until <= clock_.world_millis(); });
        for (const Outage& o : outages_) {
            if (o.person && *o.person != members_[m].person_index) continue;
            ScriptedAnswer a;
            a.status = 404;
            a.body = R"({"error":"not_found","message":"Not found"})";
            a.times = -1;
            service_.script_matching("GET", o.path_regex, a);
        }
    }

    struct SyncResult {
        bool ok = false;
        std::string text;
        bool changed = false;
    };
    // The member's sync. The main thread holds the world while it plays; a
    // member acting at once takes it at the syncing member's request.
    SyncResult run_sync(std::size_t m, bool nested = false) {
        act_as(m);
        if (!nested) {
            syncing_ = m;
            requests_seen_ = 0;
            watching_ = !at_once_.empty();
            world_lock_.unlock();
        }
        const dispatch::Answer a = members_[m].person->harness().call(
            "collab_sync", json::to_compact(Value::object({{"folderName", members_[m].folder}})));
        if (!nested) {
            world_lock_.lock();
            watching_ = false;
            at_once_.clear();
        }
        SyncResult r;
        if (a.kind != dispatch::AnswerKind::Json) {
            r.text = "failed: " + a.body;
            return r;
        }
        const Value status = json::parse(a.body);
        // What went out is synced; a change the sync said stays here (held
        // back by a wait, or refused) is not, and is refused for good if
        // her role is lowered before it goes.
        std::set<std::string> held_back;
        if (const Value* warnings = status.find("warnings"); warnings && warnings->is_array()) {
            constexpr std::string_view kYours = "Your change to ";
            for (const auto& w : warnings->as_array()) {
                if (!w.is_string() || !w.as_string().starts_with(kYours)) continue;
                const std::size_t end = w.as_string().find(" stays on this computer only: ");
                if (end != std::string::npos)
                    held_back.insert(w.as_string().substr(kYours.size(), end - kYours.size()));
            }
        }
        // Whatever the sync says stays here is unsent, a file it set aside
        // under a "(yours)" name included, though she never typed into it
        // under that name.
        members_[m].unsynced = std::move(held_back);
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
                const std::string said = w.is_string() ? w.as_string() : json::to_compact(w);
                told(m, said);
                r.text += std::string("; ") + (list[0] == 'w' ? "warning: " : "conflict: ") + said;
            }
        }
        return r;
    }

    // The service's request hook: a member chosen to act at once acts at
    // the syncing member's request (her version, blob and push requests
    // count; the first two of a sync go out together and are left out).
    void at_request(const RecordedRequest& r) {
        if (!watching_.load() || nested_.load()) return;
        static const std::regex version(".*/snapshots/[^/]+");
        const bool push = r.method == "POST" && r.path.ends_with("/snapshots");
        if (!push && r.path.find("/blobs") == std::string::npos && !std::regex_match(r.path, version)) return;
        std::lock_guard world(world_);
        if (nested_.load() || at_once_.empty()) return;
        ++requests_seen_;
        const auto due = std::find_if(at_once_.begin(), at_once_.end(),
                                      [&](const AtOnce& a) { return a.at_push ? push : a.at == requests_seen_; });
        if (due == at_once_.end()) return;
        const AtOnce now = *due;
        at_once_.erase(due);
        nested_ = true;
        act_at_once(now, push ? "push" : "request " + std::to_string(requests_seen_));
        act_as(syncing_);
        nested_ = false;
    }
    void act_at_once(const AtOnce& a, const std::string& when) {
        const std::size_t x = a.member;
        act_as(x);
        const std::size_t before = history_.size();
        if (concurrency_rng_.percent(70)) {
            if (members_[x].full) {
                concurrency_rng_.percent(50) ? add_line(x) : edit_line(x);
            } else if (members_[x].role == "editor") {
                suggest_or_nothing(x);
            } else if (members_[x].role == "commenter") {
                comment_or_nothing(x);
            }
        }
        script_outages(x);
        const SyncResult r = run_sync(x, true);
        std::string text = "   at once, at " + who(syncing_) + "'s " + when + ": ";
        for (std::size_t i = before; i < history_.size(); ++i) text += history_[i] + "; ";
        history_.resize(before);
        note(text + who(x) + " syncs: " + r.text);
    }
    void suggest_or_nothing(std::size_t x) {
        auto at = some_paragraph(x, concurrency_rng_);
        if (at) suggest(x);
    }
    void comment_or_nothing(std::size_t x) {
        auto at = some_paragraph(x, concurrency_rng_);
        if (at) comment_mark(x);
    }

    // Others who act while `m` syncs, each at a request the seed chooses.
    void choose_at_once(std::size_t m) {
        at_once_.clear();
        if (!part_on("concurrency") || !concurrency_rng_.percent(35)) return;
        std::vector<std::size_t> others;
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (i != m && members_[i].joined && !members_[i].removed && !members_[i].partner &&
                members_[i].person != members_[m].person)
                others.push_back(i);
        }
        const std::size_t n = std::min<std::size_t>(others.size(), concurrency_rng_.percent(30) ? 2 : 1);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t pick = concurrency_rng_.below(others.size());
            AtOnce a{others[pick], concurrency_rng_.between(1, 6), concurrency_rng_.percent(50)};
            others.erase(others.begin() + static_cast<std::ptrdiff_t>(pick));
            at_once_.push_back(a);
        }
    }

    void sync_step(std::size_t m) {
        maybe_begin_outage();
        const std::string fault = inject_fault();
        script_outages(m);
        choose_at_once(m);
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
        const Value held = scene_with(m, path, *lines);
        static const collab::PulledWriteStep steps[] = {
            collab::PulledWriteStep::HistoryKept, collab::PulledWriteStep::Staged, collab::PulledWriteStep::Checked};
        const collab::PulledWriteStep when = steps[rng_.below(3)];
        const std::string fault = inject_fault();
        script_outages(m);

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
                    saved = save_scene_value(m, held);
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
        if (!during) saved = save_scene_value(m, held);
        if (saved) {
            lines_[line] = Line{m, true, {path}};
            members_[m].unsynced.insert(path);
        }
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
    // such path. A forged version is built on the newest version a sync
    // pushed, and every computer takes what its author's role lets her make
    // of it: an owner's or co-writer's that has no such path deleted the
    // file, and a restricted member's scene counts where the role's rule
    // lets the change through (her line went again with the first
    // paragraph, say, so the text is as it was).
    std::optional<std::string> last_readable(const std::string& path, std::size_t versions) const {
        const auto b = service_.shared_book(collab_id());
        if (!b) return std::nullopt;
        for (std::size_t i = std::min(versions, b->versions.size()); i-- > 0;) {
            const bool forged = forged_.contains(text_of(b->versions[i], "snapshotId"));
            const std::string role = text_of(b->versions[i], "authorRole");
            const auto files = version_files(*b, b->versions[i]);
            if (!files) continue;
            const auto it = files->find(path);
            if (forged && !exchange::is_full_role(role)) {
                if (it == files->end() || !it->second.bytes || !taken_of_restricted(role, path, *it->second.bytes, i))
                    continue;
                return it->second.bytes;
            }
            if (it == files->end()) return std::nullopt;
            if (it->second.bytes && !forged) return it->second.bytes;
        }
        return std::nullopt;
    }
    // Whether a restricted member's forged scene (of version `index`) passes
    // her role's rule against the file as the versions before it left it.
    bool taken_of_restricted(const std::string& role, const std::string& path, const std::string& bytes,
                             std::size_t index) const {
        if (!exchange::is_scene_file(path) || exchange::check_file_change(role, path)) return false;
        const auto before = last_readable(path, index);
        if (!before) return false;
        try {
            const Value changed = json::parse(bytes);
            if (text_of(changed, "id") != scene_id_of(path)) return false;
            const Value base = json::parse(*before);
            return !exchange::check_scene_change(role, &base, changed);
        } catch (const std::exception&) {
            return false;
        }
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
    // Where the line left the book: the last version a sync pushed that
    // held it, and the next one a sync pushed.
    std::string last_holding(const std::string& line) const {
        const auto b = service_.shared_book(collab_id());
        if (!b) return "";
        constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
        std::size_t last = none;
        std::size_t next = none;
        for (std::size_t i = 0; i < b->versions.size(); ++i) {
            if (forged_.contains(text_of(b->versions[i], "snapshotId"))) continue;
            const auto files = version_files(*b, b->versions[i]);
            if (!files) continue;
            if (std::any_of(files->begin(), files->end(),
                            [&](const auto& f) { return f.second.bytes && contains(*f.second.bytes, line); })) {
                last = i;
                next = none;
            } else if (last != none && next == none) {
                next = i;
            }
        }
        if (last == none || next == none) return "";
        const Value& v = b->versions[next];
        return "; last in version " + std::to_string(last + 1) + ", left out by version " + std::to_string(next + 1) +
               " by " + text_of(v, "authorEmail") + " (" + text_of(v, "authorRole") + ") of " +
               std::to_string(b->versions.size());
    }
    // With `line`, each entry says whether it holds the line, and every
    // version that kept out another member's version of the path says so.
    std::string story_of(const std::string& path, const std::string& line = "") const {
        const auto b = service_.shared_book(collab_id());
        if (!b) return "";
        std::string out = "      versions' entries for " + path + ":";
        std::string last = "?";
        for (std::size_t i = 0; i < b->versions.size(); ++i) {
            const Value& v = b->versions[i];
            const std::string id = text_of(v, "snapshotId");
            const auto files = version_files(*b, v);
            std::string entry = "unreadable manifest";
            if (files) {
                const auto it = files->find(path);
                entry =
                    it == files->end() ? "none" : it->second.blob.substr(0, 8) + (it->second.bytes ? "" : " (no blob)");
                if (!line.empty() && it != files->end() && it->second.bytes && contains(*it->second.bytes, line))
                    entry += " (holds it)";
            }
            std::string kept_out;
            if (!line.empty()) {
                for (const auto& [p, e] : replaced_of(v)) {
                    if (p != path) continue;
                    kept_out = "; keeps out " + e.blob.substr(0, 8) + " by " + e.author;
                    for (const collab::ChangeBy& c : e.earlier)
                        kept_out += ", " + c.blob.substr(0, 8) + " by " + c.author;
                }
            }
            if (entry == last && kept_out.empty()) continue;
            last = entry;
            out += "\n        version " + std::to_string(i + 1) + " by " + text_of(v, "authorEmail") + " (" +
                   text_of(v, "authorRole") + (forged_.contains(id) ? ", forged" : "") + "): " + entry + kept_out;
        }
        return out;
    }
    std::string stories_of(const std::set<std::string>& paths, const std::string& line) const {
        std::string out;
        for (const auto& p : paths) out += "\n" + story_of(p, line);
        return out;
    }
    collab::ReplacedFiles replaced_of(const Value& record) const {
        const auto sealed = crypto::base64_decode(text_of(record, "manifest"));
        if (!sealed) return {};
        try {
            const auto opened = cloud::open_manifest(key_->span(), collab_id(), text_of(record, "snapshotId"), *sealed);
            return collab::read_version_files(json::parse(std::string(opened.begin(), opened.end()))).replaced;
        } catch (const std::exception&) {
            return {};
        }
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
        auto files = head_files(true);
        if (!files) return out;
        // An owner's or co-writer's entry no computer can read (a blob the
        // service never had) stays in the head, never pushed over: every
        // copy keeps the newest entry of it that reads.
        for (auto& [p, f] : *files) {
            if (!f.bytes) f.bytes = last_readable(p, version_count());
        }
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
                if (members_[m].full) forget(*(*files)[a].bytes);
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
        const std::vector<std::string> forged_lines = pending_;
        kept(m, true, "");
        for (const std::string& t : forged_lines) {
            if (const auto it = lines_.find(t); it != lines_.end()) it->second.forged = true;
        }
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
        outages_.clear();
        for (std::size_t m = 0; m < members_.size(); ++m) {
            if (members_[m].partner && members_[m].joined) send_update(m);
        }
        // The owner's last line makes the newest version one that a sync
        // pushed, holding what the owner's computer accepted.
        act_as(0);
        write_text(book(0) / "manuscript" / "last words.txt", join_lines({typed(0)}));
        kept(0, true, "manuscript/last words.txt");
        note("healing: the service answers well; ann writes manuscript/last words.txt" + last_typed_);
        // A change held back (a restricted member's unreadable one waits its
        // ten minutes) goes out in a later round, and a member who syncs
        // before its sender in a round meets it, and answers it, one round
        // later: such a chain takes more than three rounds to come to rest.
        bool settled = false;
        for (int round = 1; round <= 5 && !settled; ++round) {
            clock_.advance_millis(11 * 60 * 1000);
            bool changed = false;
            for (std::size_t m = 0; m < members_.size(); ++m) {
                if (!syncs_in_the_end(m)) continue;
                const SyncResult r = run_sync(m);
                note("healing round " + std::to_string(round) + ": " + who(m) + " syncs: " + r.text);
                if (!r.ok) fail("healing", who(m) + "'s sync " + r.text);
                // Something that waits is asked for again by the next sync
                // (and a change held back for it goes out then): not settled.
                changed = changed || r.changed || r.text.find("couldn't be read yet") != std::string::npos;
            }
            settled = !changed;
        }
        // Nobody edits: a book that settles pushes and pulls nothing now.
        clock_.advance_millis(11 * 60 * 1000);
        for (std::size_t m = 0; m < members_.size(); ++m) {
            if (!syncs_in_the_end(m)) continue;
            const SyncResult r = run_sync(m);
            note("settling: " + who(m) + " syncs: " + r.text);
            if (!r.ok) fail("healing", who(m) + "'s sync " + r.text);
            if (r.changed) fail("settle", "with nobody editing, " + who(m) + "'s sync still " + r.text);
        }
    }
    bool syncs_in_the_end(std::size_t m) const {
        return !members_[m].partner && members_[m].joined && !members_[m].removed;
    }

    // Whether the member was told of the file: a warning naming it, or a
    // scene's conflict under its display name.
    bool told_of(std::size_t m, const std::set<std::string>& paths) {
        const std::optional<Value> details = description_of(m);
        for (const auto& said : members_[m].notices) {
            for (const auto& p : paths) {
                if (p.empty()) continue;
                if (contains(said, p)) return true;
                if (exchange::is_scene_file(p) &&
                    (said == exchange::scene_title_for_path(details ? &*details : nullptr, p) ||
                     said == scene_id_of(p)))
                    return true;
            }
        }
        return false;
    }
    std::optional<Value> description_of(std::size_t m) {
        try {
            act_as(m);
            const auto set = exchange::collect_shared_files(book(m));
            if (auto it = set.find("book.json"); it != set.end()) return json::parse(it->second);
        } catch (const std::exception&) {}
        return std::nullopt;
    }
    // Where on the person's computer a line is, if anywhere.
    std::string held_by(const Person& person, const std::string& line) {
        const fs::path library = person.library();
        for (const auto& f : files_below(library)) {
            const auto bytes = try_read(library / f);
            if (bytes && contains(*bytes, line)) return f;
        }
        return "";
    }
    static bool exempt(const std::set<std::string>& paths, const std::string& p) {
        for (const auto& u : paths) {
            if (p == u || (p.starts_with(u) && p.size() > u.size() && p[u.size()] == '/')) return true;
        }
        return false;
    }

    void check_promises() {
        const auto head = good_head();
        // Every copy equals the head, but for what this computer was told it
        // could not write, and what the member changed where her role may not.
        for (std::size_t m = 0; m < members_.size(); ++m) {
            if (!syncs_in_the_end(m)) continue;
            exchange::SharedFileSet copy;
            act_as(m);
            try {
                copy = exchange::collect_shared_files(book(m));
            } catch (const std::exception& e) {
                fail("copy", who(m) + "'s copy can't be read: " + e.what());
                continue;
            }
            const auto left_out = [&](const std::string& p) {
                return exempt(members_[m].unwritable, p) || exempt(members_[m].own_refused, p);
            };
            std::vector<std::string> differ;
            for (const auto& [p, bytes] : head) {
                if (left_out(p)) continue;
                const auto it = copy.find(p);
                if (it == copy.end())
                    differ.push_back(p + " (missing here)");
                else if (it->second != bytes)
                    differ.push_back(p + " (other bytes)");
            }
            for (const auto& [p, bytes] : copy) {
                if (!head.contains(p) && !left_out(p)) differ.push_back(p + " (not in the head)");
            }
            if (!differ.empty()) {
                std::string list;
                for (std::size_t i = 0; i < differ.size() && i < 6; ++i) list += (i ? ", " : "") + differ[i];
                fail("copy", who(m) + "'s (" + members_[m].role + ") copy differs from the head: " + list + "\n" +
                                 story_of(differ.front().substr(0, differ.front().rfind(" ("))));
            }
        }
        // Every line typed where the author's role may, and not deleted by a
        // member, is in the head, or on its author's computer with a warning
        // naming its file.
        for (const auto& [line, l] : lines_) {
            bool in_head = false;
            for (const auto& [p, bytes] : head) in_head = in_head || contains(bytes, line);
            if (!l.may) {
                if (in_head) {
                    for (const auto& [p, bytes] : head) {
                        if (contains(bytes, line))
                            fail("forbidden", "a line of " + who(l.author) + " (" + members_[l.author].role +
                                                  ") is in the head's " + p + "; " + first_holding(line));
                    }
                }
                continue;
            }
            if (in_head || deleted_.contains(line)) continue;
            const Member& author = members_[l.author];
            std::string own = held_by(*author.person, line);
            // Her own change took the line out of her copy, where her role
            // may not send it: she doesn't want it, but its leaving the book
            // is still hers to be told of.
            if (own.empty() && author.refused_removals.contains(line)) own = "change that took it out";
            std::string paths;
            for (const auto& p : l.paths) paths += (paths.empty() ? "" : ", ") + p;
            if (own.empty()) {
                std::string elsewhere;
                for (const Person* p : people_) {
                    if (p == author.person) continue;
                    if (const std::string f = held_by(*p, line); !f.empty()) elsewhere = p->name() + "'s " + f;
                }
                fail("lost", "a line " + who(l.author) + " typed (" + line + ", in " + paths + ") left the head and " +
                                 (elsewhere.empty() ? "is nowhere" : "only " + elsewhere + " holds it") + "; " +
                                 first_holding(line) + last_holding(line) + stories_of(l.paths, line));
            } else if (!told_of(l.author, l.paths) && !author.removed) {
                fail("untold", "a line " + who(l.author) + " typed (" + line + ", in " + paths +
                                   ") left the head, and no warning to her named its file; her " + own + " holds it; " +
                                   first_holding(line) + last_holding(line) + stories_of(l.paths, line));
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
                    fail("outside", "written outside the library: " + full.string());
                }
            }
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(p->home().parent_path(), ec)) {
                if (contains(e.path().filename().string(), "sim-escape")) {
                    fail("outside", "written outside the library: " + e.path().string());
                }
            }
        }
    }

    Rng rng_;
    // Each part of the history that can be left out draws from its own.
    Rng concurrency_rng_;
    Rng clock_rng_;
    Rng outage_rng_;
    Rng members_rng_;
    Rng writes_rng_;
    Rng book_rng_;
    ComputerClocks clock_;
    ScopedClock scoped_clock_;
    // The simulation's own data: the main thread holds it but while a sync
    // runs; a member acting at once holds it on the service's thread.
    std::mutex world_;
    std::unique_lock<std::mutex> world_lock_;
    std::atomic<bool> watching_{false};  // a sync runs with members to act at once
    std::atomic<bool> nested_{false};
    std::size_t syncing_ = 0;
    std::size_t requests_seen_ = 0;
    std::vector<AtOnce> at_once_;
    std::vector<Outage> outages_;
    std::vector<Person*> people_;
    std::vector<std::unique_ptr<Person>> extra_;
    std::vector<Member> members_;
    std::unique_ptr<SecretKey> key_;
    std::size_t tokens_ = 0;
    std::vector<std::string> pending_;
    std::string last_typed_;        // the lines kept() took last, for the history
    std::set<std::string> forged_;  // versions posted by forge()
    std::size_t share_files_ = 0;
    std::map<std::string, Line> lines_;  // every line typed and saved
    std::set<std::string> deleted_;      // lines a member's change took out
    std::vector<std::string> history_;
    std::vector<std::string> failures_;
};

TEST_P(Simulation, HistoryKeepsThePromises) { run(); }

INSTANTIATE_TEST_SUITE_P(Seeds, Simulation, ::testing::ValuesIn(chosen_seeds()), [](const auto& info) {
    return "seed_" + std::to_string(info.param.seed) + (info.param.earlier ? "_earlier" : "");
});

}  // namespace simulation
}  // namespace orvik::testing
