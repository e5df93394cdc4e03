#pragma once
// A received change that this computer read but couldn't write or delete
// here, for a reason of that file alone. The base keeps what this computer
// holds, so that the file's state here is never taken for a change made
// here, and the change comes again: a sync takes the others' version again
// itself; a share file sends this computer's own version back, so that the
// partner sends theirs again. Each stored form (the collaboration state's
// and the exchange state's) has one reader and one writer of this type.
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace orvik::merge {

//! The others removed the file.
struct Removal {
    bool operator==(const Removal&) const = default;
};

//! The others' side of a change not taken: what identifies their version
//! (a blob id, a digest), or their removal of the file.
using TheirChange = std::variant<std::string, Removal>;

//! Received changes not taken here, by path.
using NotTakenFiles = std::map<std::string, TheirChange>;

//! A map entry (none when the path is absent) as the others' change to it.
inline TheirChange their_change(const std::optional<std::string>& entry) {
    if (entry) return *entry;
    return Removal{};
}

//! The entry the others' change leaves: none for a removal.
inline std::optional<std::string> entry_after(const TheirChange& change) {
    if (const std::string* version = std::get_if<std::string>(&change)) return *version;
    return std::nullopt;
}

}  // namespace orvik::merge
