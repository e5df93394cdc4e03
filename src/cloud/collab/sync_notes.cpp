/*
 * Turns the notes gathered during a sync into the sentences the author reads, and shortens the
 * list beforehand. folded and said_once take a list by value and return a shorter one in the order
 * of first appearance, while note_text words a single note from its kind, fields and file count.
 * Both work on the notes' fields, so they have to run before note_texts, whose plain strings no
 * longer carry kind, member or version. Nothing is shared between calls.
 */
#include "cloud/collab/sync_notes.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "cloud/collab/versions.h"
#include "cloud/exchange/received_files.h"

namespace orvik::collab {

namespace {

// The reason of a change not taken, said of several files.
std::string_view of_several(std::string_view reason) {
    if (reason == kUnopenedFileReason) return "their files couldn't be read";
    if (reason == kAskedForLaterReason)
        return "their files couldn't be read for ten minutes; they are asked for again from time to time";
    if (reason == kDamagedFileReason) return "their files are damaged";
    if (reason == kBadBlobIdReason) return "the files they name can't be right";
    // Any other reason is returned unchanged as a view into the caller's string, so it must be
    // copied while the note still lives.
    return reason;
}

// "{member}'s changes to {files} files ({path} and {files - 1} more)".
std::string changes_to_several(const SyncNote& note) {
    // With files = 3 and path "a.txt" this gives "changes to 3 files (a.txt and 2 more)". The
    // count is unsigned, so a note with files = 0 must not get here; both callers check for more
    // than one.
    return note.member + "'s changes to " + std::to_string(note.files) + " files (" + note.path + " and " +
           std::to_string(note.files - 1) + " more)";
}

}  // namespace

std::string note_text(const SyncNote& note) {
    // Folded notes are handled before the switch, whose texts name a single path and would hide
    // the other files.
    if (note.files > 1 && note.kind == NoteKind::ChangeNotTaken)
        return changes_to_several(note) + " weren't taken: " + std::string(of_several(note.detail)) + ".";
    if (note.files > 1 && note.kind == NoteKind::ChangeWaiting)
        return changes_to_several(note) + " couldn't be read yet; they are asked for again at the next sync.";
    switch (note.kind) {
        case NoteKind::ChangeNotTaken:
            return change_not_taken(note.member, note.path, note.detail);
        case NoteKind::VersionNotTaken:
            return version_not_taken(note.member);
        case NoteKind::ChangeWaiting:
            return change_waiting(note.member, note.path);
        case NoteKind::VersionWaiting:
            return version_waiting(note.member);
        case NoteKind::StaysHere:
            return "Your change to " + note.path + " stays on this computer only: " + note.detail + ".";
        case NoteKind::HeldBackBy:
            // Here detail is not a reason but the role of the member holding the push back, as
            // push_local_changes fills it in.
            return "Nothing you changed is sent while " + note.member +
                   "'s changes can't be read yet (ten minutes at most)" +
                   (note.detail == "owner" ? "." : "; the book's owner can remove " + note.member + " from the book.");
        case NoteKind::NotReadBy:
            return note.member + "'s computer couldn't read your change to " + note.path +
                   "; it asks for it again from time to time.";
        case NoteKind::NotWritten:
            return exchange::received_file_not_written(note.path, note.detail);
        case NoteKind::NotRemoved:
            return exchange::received_file_not_removed(note.path, note.detail);
        case NoteKind::Merge:
            break;
    }
    return note.detail;
}

std::vector<SyncNote> folded(std::vector<SyncNote> notes) {
    std::vector<SyncNote> out;
    out.reserve(notes.size());
    // (kind, member, version, reason) -> the note that stands for them
    std::map<std::tuple<NoteKind, std::string, std::string, std::string>, std::size_t> first;
    // (kind, member, reason, path) of the files told of already
    std::set<std::tuple<NoteKind, std::string, std::string, std::string>> told;
    // For one member and reason, a and b waiting in v1 and then a again in v2 give one note with
    // path a and files 2. Had v2 brought c instead, it would get its own note, since the version
    // is part of the fold's key.
    for (SyncNote& note : notes) {
        // Only what couldn't be read is folded: each other reason is its own.
        const bool unread = note.kind == NoteKind::ChangeWaiting ||
                            (note.kind == NoteKind::ChangeNotTaken &&
                             (note.detail == kUnopenedFileReason || note.detail == kAskedForLaterReason));
        if (unread) {
            // A later change of a file told of (one waiting behind the
            // other, in a later version) is the same news to the author.
            if (note.files == 1 && !told.emplace(note.kind, note.member, note.detail, note.path).second) continue;
            // out.size() is the index a new note receives from the push_back below, so nothing may
            // be appended in between.
            const auto [at, added] = first.try_emplace({note.kind, note.member, note.version, note.detail}, out.size());
            if (!added) {
                // Adding the note's own count, not 1, keeps the total right when the input already
                // holds folded notes.
                out[at->second].files += note.files;
                continue;
            }
        }
        out.push_back(std::move(note));
    }
    return out;
}

std::vector<SyncNote> said_once(std::vector<SyncNote> notes) {
    std::vector<SyncNote> out;
    out.reserve(notes.size());
    for (SyncNote& note : notes) {
        // Equality ignores the version but compares files, so folded notes with different counts
        // both stay.
        if (std::find(out.begin(), out.end(), note) == out.end()) out.push_back(std::move(note));
    }
    return out;
}

std::vector<std::string> note_texts(const std::vector<SyncNote>& notes) {
    std::vector<std::string> texts;
    texts.reserve(notes.size());
    for (const SyncNote& note : notes) texts.push_back(note_text(note));
    return texts;
}

}  // namespace orvik::collab
