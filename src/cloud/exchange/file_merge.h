#pragma once
// Which merge a shared file gets when both sides changed it: the one place
// that knows, so that a sync and an opened share file bring both versions
// together alike, and a new kind of shared file is added here once.
//
//     merge_shared_file("comments.json", &base, mine, theirs)
//     // the threads merged by id, written compact
#include <optional>
#include <string>
#include <string_view>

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
};

//! Scenes merge as scenes, "book.json" as a book description,
//! "comments.json" as comment threads, "picturebook.json" as a JSON value;
//! anything else keeps this computer's version with a warning. Bytes that
//! are no JSON take part as null; a missing base is nullptr.
SharedFileMerge merge_shared_file(std::string_view path, const std::string* base, const std::string& mine,
                                  const std::string& theirs);

}  // namespace orvik::exchange
