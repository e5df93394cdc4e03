#include "cloud/exchange/received_decision.h"

#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/shared_files.h"
#include "cloud/merge/path_decision.h"

namespace orvik::exchange {

namespace {

std::optional<std::string> digest_of(const std::string* bytes) {
    return bytes ? std::optional(file_digest(*bytes)) : std::nullopt;
}

const std::string* ptr(const std::optional<std::string>& value) { return value ? &*value : nullptr; }

ReceivedDecision decided(ReceivedAction action, bool changed_here = false) { return {action, "", changed_here}; }

ReceivedDecision refuse(std::string reason) { return {ReceivedAction::Refuse, std::move(reason), false}; }

}  // namespace

const std::string* base_text_seen(bool full_sender, const std::string* sent, const std::string* recorded,
                                  const std::string* own) {
    if (sent && (full_sender || (recorded && file_digest(*sent) == *recorded))) return sent;
    if (!full_sender && recorded && own && file_digest(*own) == *recorded) return own;
    return nullptr;
}

ReceivedDecision decide_received_path(const ReceivedPath& in) {
    const bool full_sender = is_full_role(in.sender_role);
    if (in.theirs && !in.holdable) return refuse(std::string(kNotAFileNameReason));

    const std::optional<std::string> mine = digest_of(in.mine);
    const std::optional<std::string> theirs = digest_of(in.theirs);
    // The digest this computer's file is compared with: the sender's word
    // for a full sender, this computer's own record for a restricted one.
    const std::string* expected = full_sender ? in.claimed : in.recorded;
    const merge::PathAction row = merge::decide_path(expected, ptr(mine), ptr(theirs));

    // The same on both sides.
    if (row == merge::PathAction::Nothing) return decided(ReceivedAction::MoveBase);
    // The sender sends back what it holds unchanged (a file of this
    // computer's that it couldn't write), or says it holds nothing: no
    // change of its own, so only the base moves, and this computer's
    // version goes out again with its next file.
    if ((theirs && in.claimed && *theirs == *in.claimed) || (!theirs && !in.claimed)) {
        return decided(ReceivedAction::MoveBase);
    }
    if (auto reason = check_file_change(in.sender_role, in.path)) {
        const bool page_only = in.path == "book.json" && in.base_text && in.theirs &&
                               book_json_equal_except_page(parse_or_null(*in.base_text), parse_or_null(*in.theirs));
        if (page_only) return decided(ReceivedAction::PassOver);
        return refuse(std::move(*reason));
    }
    if (!full_sender) {
        if (!in.theirs) return refuse(std::string(kRemovedFileReason));
        if (is_scene_file(in.path)) {
            std::optional<json::Value> base_scene;
            if (in.base_text) base_scene = parse_or_null(*in.base_text);
            if (auto reason = check_scene_change(in.sender_role, base_scene ? &*base_scene : nullptr,
                                                 parse_or_null(*in.theirs))) {
                return refuse(std::move(*reason));
            }
        }
    }
    // The base the sender names need not be the one recorded here: a
    // local version that this computer's record says was changed here is
    // kept (a scene in its history, anything else under a free name beside
    // it) and named.
    const bool changed_here = mine && in.path != "book.json" && (!in.recorded || *mine != *in.recorded);
    switch (row) {
        case merge::PathAction::TakeTheirs:
        case merge::PathAction::DeleteHere:
            return decided(ReceivedAction::Take, changed_here);
        case merge::PathAction::LocalDeletion:
        case merge::PathAction::Upload:
            // A restricted sender's version that equals this computer's
            // record is still its own change when it names another base:
            // taken where nothing is here, merged where something is.
            if (!full_sender) return decided(in.mine ? ReceivedAction::Merge : ReceivedAction::Take);
            return decided(ReceivedAction::MoveBase);
        case merge::PathAction::MergeWithBase:
        case merge::PathAction::MergeWithoutBase:
            return decided(ReceivedAction::Merge);
        case merge::PathAction::Nothing:
            break;
    }
    return decided(ReceivedAction::MoveBase);
}

}  // namespace orvik::exchange
