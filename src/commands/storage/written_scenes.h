#pragma once
// What this process last wrote to a few scene files: the bytes and the
// document they hold. A save that finds the file still holding exactly those
// bytes knows without reading them as JSON that they read as a scene file and
// which document they hold, so the history rule and the damaged-copy rule are
// decided from the remembered document. A file holding anything else (written
// by someone else, or never by this process) is read as before.
//
// Also keeps the buffers of earlier saves for the next ones: a scene of a
// megabyte then costs no fresh memory, whose first touch is what made such a
// save slow.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace orvik::storage {

struct WrittenScene {
    std::string path;   // the scene file's path
    std::string bytes;  // what was written to it
    json::Value doc;    // the document that those bytes hold
    std::string updated_at;  // the `updatedAt` written with it
    // scene_replacements() when it was written: while that stays the same,
    // no other writer of this process has replaced a scene file since.
    std::uint64_t replacements = 0;
};

// Another writer of this process (a sync or a share file) replaced a scene
// file, with the book's write lock held: a remembered write may no longer
// be what its file holds.
void note_scene_replaced() noexcept;
// How many times note_scene_replaced was called.
std::uint64_t scene_replacements() noexcept;

// The folder of a book as the notes below name it: the same folder,
// reached through any path (a link along it, another spelling), is named
// the same; the path itself (lexically normal) when it can't be looked at.
std::string book_identity(const std::filesystem::path& book);

// A save that waited for the book's write lock while another writer of
// this process (a sync) put a version in place, and kept its own words over
// a conflict with it: `book` is the book folder (book_identity), `file` the
// file's shared path in it ("scenes/<id>.json", "comments.json"), `bytes`
// the version it kept out (a scene's is in its history). The sync that put
// it there reads these, so that the push that sends the save names the
// version's author as replaced, as a conflict met by the sync itself does.
// The newest kKeptOverSaves are held, until taken, within kKeptOverBytes of
// versions (the newest always): a book nobody syncs never takes its notes.
struct KeptOverSave {
    std::string book;
    std::string file;
    std::string bytes;
};
inline constexpr std::size_t kKeptOverSaves = 32;
inline constexpr std::size_t kKeptOverBytes = 64u << 20;
void note_save_kept_over(KeptOverSave save);
// Takes out the noted saves of files of `book`, oldest first.
std::vector<KeptOverSave> take_saves_kept_over(const std::string& book);

// A save of a file of `book` (book_identity) held up by the book's write lock, from the
// moment it begins to wait until it is done (or failed): a sync that
// put the others' versions in place waits for such saves before it reads
// what they noted.
class SaveHeldUp {
public:
    explicit SaveHeldUp(std::string book);
    ~SaveHeldUp();
    SaveHeldUp(const SaveHeldUp&) = delete;
    SaveHeldUp& operator=(const SaveHeldUp&) = delete;

private:
    std::string book_;
};
// Waits until no save of a file of `book` is held up. Each save waits for
// the lock within its own bound, so this wait is bounded too.
void wait_for_saves_held_up(const std::string& book);

// How many writes are remembered (the newest), and how large they may be.
inline constexpr std::size_t kRememberedScenes = 8;
inline constexpr std::size_t kRememberedBytes = 64u << 20;

// Takes the remembered write of `path` out of the memory; none when there is
// none. The caller puts it back with remember_written_scene once the file
// still or again holds its bytes. Waits first for the settling of an earlier
// write of `path` (settle_written_scene).
std::optional<WrittenScene> take_written_scene(const std::string& path);
// Hands over what is left of a write of `path` once its file is in place:
// `work` (an exception it lets out is dropped) judges whether the write is worth
// remembering and lets what it replaced go, on the save's helper thread
// (side_work.h) after the save has answered. The next take_written_scene of
// `path` and forget_written_scenes wait for it, and run it themselves when
// it has not begun; a few such writes at most are settling at a time.
void settle_written_scene(const std::string& path, std::function<void()> work) noexcept;
// Remembers a write, replacing an earlier one of the same path and
// forgetting the oldest beyond kRememberedScenes or kRememberedBytes. The
// caller vouches that the bytes read as a scene file holding `doc` (see
// reads_back_exactly).
void remember_written_scene(WrittenScene scene);
// Forgets every remembered write and kept buffer, once the writes settling
// are settled.
void forget_written_scenes() noexcept;

// An empty buffer, with the room of an earlier save when one was kept.
std::string take_scene_buffer();
// Keeps a buffer for a later save (a few, of bounded size).
void give_back_scene_buffer(std::string buffer) noexcept;

// Whether a scene file written pretty with this document reads back as a
// scene whose document equals it: every text is UTF-8, every float is zero
// or a normal number (the text of any other does not read back as the same
// number), no signed integer is at or above zero (it would read back as an
// unsigned one), and the document nests well inside the reader's limit.
// Conservative: a false answer only means the write is not remembered.
bool reads_back_exactly(const json::Value& doc);

}  // namespace orvik::storage
