#pragma once
// Writing a received file of the shared file set (shared_files.h) into a
// book folder, or deleting it: the book description folds into
// manifest.json and book-matter.json, and a failure that concerns one file
// alone is told apart from one of the whole disk, so that the file is passed
// over with a warning naming it and everything else is taken.
//
// Every failure throws a BodyError (code "error" unless stated).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/value.h"

namespace orvik::exchange {

//! The description of a book as "book.json" carries it: title and
//! structure (null when missing), subtitle, author, synopsis and bookType
//! as described_text gives them, "document" when an object, "page" from
//! book-matter.json when it has a member.
json::Value book_description(const json::Value& manifest, const json::Value* book_matter);

//! The manifest with a received description folded in: the members it
//! takes from a description, each only when present, not null and of the
//! manifest's own type. The book's type and everything else stay its own.
void fold_into_manifest(json::Value& manifest, const json::Value& description);

//! One of "subtitle", "author", "synopsis" and "bookType" of a manifest or
//! a description as the manifest reader holds it: the member when it is a
//! text, else what a book without it has ("", the type "fiction"). A new
//! member's manifest is made with these, and a description gives these, so
//! that every copy of a shared book describes it alike, whatever the
//! owner's manifest lacks or holds as null.
json::Value described_text(const json::Value& object, std::string_view key);

//! The "book.json" this book folder would give (collect_shared_files) once
//! the received description were written into it: the members a
//! description never sets in the manifest (the book's type, a null, one of
//! another type) stay the folder's own, and the page goes through
//! book-matter.json. None when the write would refuse the bytes. So a local
//! description that differs from the agreed one only where writing it here
//! changes nothing is no change of this side's.
std::optional<std::string> description_once_written(const std::filesystem::path& book, std::string_view received);

//! Writes one received file into the book folder; a folder on its way that a
//! link takes out of the book, or a book folder that lies out of the library,
//! is refused ("Invalid project path") and nothing is written. A path that
//! the system can't name once the book's own path is added fails with its
//! text (ENAMETOOLONG); the bytes are staged beside the file through its
//! folder, so the temporary name counts only as a name. "book.json" is folded into
//! manifest.json (only members of the type the manifest keeps; the result is
//! read back through the manifest reader before it replaces the file) and
//! into book-matter.json.
void write_shared_file(const std::filesystem::path& book, std::string_view path, std::string_view bytes);

//! Deletes the file of a received removal from the book folder; passed over
//! when a folder on its way is a link out of the book or the library. The
//! system's error when the deletion failed (a missing file is none).
std::error_code remove_shared_file(const std::filesystem::path& book, std::string_view path);

//! Runs `step`, the write or the deletion of one received file (the steps on
//! disk only: a request made inside would be passed over too). When it
//! fails for that file alone (its name too long here, a file or folder in
//! its way, a link on its way, the system refusing that one file), gives
//! back the reason, so that the caller passes the file over with a warning
//! naming it (received_file_not_written) and takes everything else. A
//! failure not about one file is thrown on: the book folder gone or out of
//! the library, a full or read-only disk, an input/output error, no memory
//! or descriptors left, the book's write lock not given.
std::optional<std::string> failure_of_one_file(const std::filesystem::path& book, const std::function<void()>& step);

//! "{path} couldn't be written on this computer: {reason}." The warning of a
//! received file passed over by failure_of_one_file; the file is asked for
//! again later, as it was not taken.
std::string received_file_not_written(std::string_view path, std::string_view reason);
//! "{path} couldn't be removed on this computer: {reason}."
std::string received_file_not_removed(std::string_view path, std::string_view reason);

//! Asked once the new bytes are staged and synced, just before they replace
//! the file (for "book.json", before it is folded): false leaves the file as
//! it is.
using BeforeReplace = std::function<bool()>;
//! The same write; false when `before_replace` said no (the staged bytes
//! are dropped).
bool write_shared_file(const std::filesystem::path& book, std::string_view path, std::string_view bytes,
                       const BeforeReplace& before_replace);

//! Copies the description's "page" members into book-matter.json (refused
//! as write_shared_file refuses; a book-matter.json that is a link is not
//! read, but replaced).
void apply_shared_page(const std::filesystem::path& book, const json::Value& description);

//! "A change to {path} wasn't taken: {reason}.", the warning of a received
//! change that an opened share file leaves out.
std::string change_not_taken_text(std::string_view path, std::string_view reason);

//! A copy without the top-level "page" member.
json::Value without_page(const json::Value& value);

//! An array whose every element the manifest reader takes as a chapter.
bool readable_structure(const json::Value& structure);

}  // namespace orvik::exchange
