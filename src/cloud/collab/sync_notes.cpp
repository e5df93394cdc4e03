#include "cloud/collab/sync_notes.h"

#include "cloud/collab/versions.h"
#include "cloud/exchange/received_files.h"

namespace orvik::collab {

std::string note_text(const SyncNote& note) {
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
        case NoteKind::NotWritten:
            return exchange::received_file_not_written(note.path, note.detail);
        case NoteKind::NotRemoved:
            return exchange::received_file_not_removed(note.path, note.detail);
        case NoteKind::Merge:
            break;
    }
    return note.detail;
}

std::vector<std::string> note_texts(const std::vector<SyncNote>& notes) {
    std::vector<std::string> texts;
    texts.reserve(notes.size());
    for (const SyncNote& note : notes) texts.push_back(note_text(note));
    return texts;
}

}  // namespace orvik::collab
