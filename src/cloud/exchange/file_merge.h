#pragma once
// Which merge a shared file gets when both sides changed it: the one place
// that knows, so that a sync and an opened share file bring both versions
// together alike, and a new kind of shared file is added here once.
//
//     merge_shared_file("comments.json", &base, mine, theirs)
//     // the threads merged by id, written compact
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/exchange/setting_aside.h"

namespace orvik::exchange {

struct SharedFileMerge {
    //! The merged file's bytes (compact JSON); none when this computer's
    //! version is kept as it is.
    std::optional<std::string> bytes;
    //! A scene whose changes met: the merged scene is this computer's, and
    //! the others' version belongs in the scene's history.
    bool conflict = false;
    //! "{path} was changed by both of you; yours was kept." for a file no
    //! merge can bring together.
    std::optional<std::string> warning;
    //! The others' version is left out for this computer's (a scene's
    //! conflict, a file kept whole, a member of a JSON file both changed):
    //! whoever wrote it is to be told.
    bool replaced_theirs = false;
};

//! Whether this computer may keep a version of its own where the others'
//! changed the same text: a member who may only add comments, or only
//! suggest, can't push it (it would undo their text), so she takes theirs,
//! with her marks carried over where their text still stands; so does a
//! member who may change nothing (a viewer), whose own changes that touch
//! nothing of theirs stay on her computer as before.
enum class OwnVersion { MayKeep, OnlyComments, OnlySuggestions, Nothing };
inline OwnVersion own_version_of(std::string_view role) {
    if (role == "owner" || role == "cowriter") return OwnVersion::MayKeep;
    if (role == "commenter") return OwnVersion::OnlyComments;
    if (role == "editor") return OwnVersion::OnlySuggestions;
    return OwnVersion::Nothing;
}

//! "Your comments in {path} couldn't all be carried over, as the text they
//! marked was changed; your version is kept in the scene's history." ("Your
//! suggestions" for a member who may only suggest; "Your changes in {path}
//! couldn't all be kept, as the others changed the same text; …" for one
//! who may change nothing.)
std::string marks_left_out_text(std::string_view path, OwnVersion own);

//! "{path} was deleted by the others; your version is kept in the scene's
//! history." for a member whose role can't add back a scene she marked.
std::string deleted_by_the_others_text(std::string_view path);

//! "{path} was changed by both of you; {author}'s version was kept and
//! yours {kept}." for the member whose version a merge elsewhere kept out,
//! `kept` saying where hers is ("is kept as …").
std::string kept_out_text(std::string_view path, std::string_view author, std::string_view kept);
inline constexpr std::string_view kKeptInHistory = "is kept in the scene's history";

//! Keeps this computer's version of `path` (its bytes `mine`), which a
//! merge of `author`'s left out of the shared book, before the others'
//! version is taken here: a scene's is kept in its history by the merge
//! that writes over it; a manuscript entry moves to a free "(yours)" name
//! beside it, from where it goes out as a new file; a file of the book's
//! top level ("book.json", "comments.json", "picturebook.json") is copied
//! to a free "(yours)" name beside it, which no other member is sent. The
//! warning that tells her (kept_out_text); none when it couldn't be kept.
//! With `stays` (the others' version can't be read here yet, so hers stands
//! until it does) a scene's is kept in its history now and a manuscript
//! file is copied, not moved: its entry stays where it is, and no merge
//! takes its going for a deletion made here. A name the shared book holds
//! (`listed`: another member's copy kept out of the same file, say) is
//! never taken.
std::optional<std::string> keep_version_kept_out(const std::filesystem::path& book, const std::string& path,
                                                 std::string_view author, const std::string& mine, bool stays = false,
                                                 const ListedName& listed = {});

//! Whether the exchange keeps the text of this version of a path as the
//! base of its next merge: a JSON file's, and a manuscript text's, which
//! merges by lines.
bool keeps_base_text(std::string_view path, std::string_view bytes);

//! Scenes merge as scenes, "book.json" as a book description,
//! "comments.json" as comment threads, "picturebook.json" as a JSON value, a
//! manuscript text file (UTF-8) by lines; anything else, and a text whose
//! changes touch the same lines, keeps this computer's version with a
//! warning. Bytes that are no JSON take part as null; a missing base is
//! nullptr.
SharedFileMerge merge_shared_file(std::string_view path, const std::string* base, const std::string& mine,
                                  const std::string& theirs, OwnVersion own = OwnVersion::MayKeep);

}  // namespace orvik::exchange
