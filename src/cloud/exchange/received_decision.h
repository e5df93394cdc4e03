#pragma once
// What an opened share file's version of one path comes to, decided before
// anything touches the book folder: the sender's role rules first, then the
// table a sync decides by (merge::decide_path) on the digests of the base
// the sender names, this computer's file and the sender's. Pure; the
// caller acts on the answer (applying.cpp).
//
//     decide_received_path({.path = "scenes/a.json", .mine = &b, .theirs = &t, .claimed = &digest_of_b, ...})
//     // changed only by the sender: Take
#include <optional>
#include <string>
#include <string_view>

namespace orvik::exchange {

enum class ReceivedAction {
    Refuse,    // passed over, with `reason` for its warning
    PassOver,  // passed over untold (a restricted sender's book.json that changed only its page)
    MoveBase,  // nothing here changes; the base takes the sender's version
    Take,      // the sender's version, or its deletion, replaces this computer's
    Merge,     // changed on both sides: merged (merge_shared_file)
};

struct ReceivedDecision {
    ReceivedAction action = ReceivedAction::MoveBase;
    std::string reason;         // for Refuse
    bool changed_here = false;  // for Take: this computer's record says its version was changed here
    bool operator==(const ReceivedDecision&) const = default;
};

//! One path of an opened share file; nullptr where there is none.
struct ReceivedPath {
    std::string_view path;
    const std::string* mine = nullptr;       // this computer's bytes
    const std::string* theirs = nullptr;     // the sender's bytes; none for a removal
    const std::string* claimed = nullptr;    // the digest of the base the sender names
    const std::string* recorded = nullptr;   // the digest of the base this computer recorded
    const std::string* base_text = nullptr;  // the base the role checks see (base_text_seen)
    std::string_view sender_role;            // as this computer recorded it
    bool holdable = true;                    // the name fits beside the sender's other files (holdable_among)
};

ReceivedDecision decide_received_path(const ReceivedPath& in);

//! The base text that the merges and the restricted checks see: the
//! sender's copy only when it is the version this computer recorded (any
//! copy of a full sender's); otherwise, for a restricted sender, this
//! computer's own text of that version. nullptr when there is none.
const std::string* base_text_seen(bool full_sender, const std::string* sent, const std::string* recorded,
                                  const std::string* own);

}  // namespace orvik::exchange
