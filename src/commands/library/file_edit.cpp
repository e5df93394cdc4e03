#include "commands/library/file_edit.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/uuid.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::library {

namespace {

// The files edited in place are a book's own (its manifest): read with the
// cap of a book's documents.
constexpr FileKind kEditedKind = FileKind::Document;

// Each round that meets a foreign write makes the change again; writers do
// not race this often, but a bound keeps a pathological case finite.
constexpr int kRounds = 16;

std::error_code exchange(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

bool exchange_unsupported(const std::error_code& error) {
    return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
           error == std::errc::operation_not_supported;
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// Where RENAME_EXCHANGE is missing: compare just before a plain rename. A
// write can still slip into that short gap; nothing better exists there
// without a lock.
FileEdit edit_by_compare(const fs::path& path, std::string known, std::string candidate, bool edited,
                         const EditStep& edit) {
    for (int round = 0; round < kRounds; ++round) {
        std::error_code error;
        std::optional<std::string> current = storage::try_read_file_bytes(path, error, kEditedKind);
        if (!current) throw Error(storage::read_failure_text(error, kEditedKind));
        if (*current == known) {
            if (edited) write_file_atomic(path, candidate);
            return FileEdit{edited, edited ? std::move(candidate) : std::move(known)};
        }
        known = std::move(*current);
        std::optional<std::string> next = edit(known);
        edited = next.has_value();
        candidate = edited ? std::move(*next) : known;
    }
    return FileEdit{false, std::move(known)};
}

}  // namespace

FileEdit edit_file_in_place(const fs::path& path, std::string known, const EditStep& edit) {
    std::optional<std::string> first = edit(known);
    if (!first) return FileEdit{false, std::move(known)};
    std::string candidate = std::move(*first);
    bool edited = true;

    for (int round = 0; round < kRounds; ++round) {
        const fs::path swap = atomic_temporary_path(path, new_uuid_v4());
        write_file_atomic(swap, candidate);
        if (const std::error_code error = exchange(swap, path)) {
            remove_quietly(swap);
            if (exchange_unsupported(error)) return edit_by_compare(path, known, candidate, edited, edit);
            throw Error(error_text(error));
        }
        // `swap` now holds what the file held the moment before.
        std::error_code read_error;
        std::optional<std::string> displaced = storage::try_read_file_bytes(swap, read_error, kEditedKind);
        if (!displaced) {
            // Unknown content must not be dropped: put it back.
            if (!exchange(swap, path)) remove_quietly(swap);
            throw Error(storage::read_failure_text(read_error, kEditedKind));
        }
        if (*displaced == known) {
            remove_quietly(swap);
            return FileEdit{edited, std::move(candidate)};
        }
        // Someone wrote between the read and the swap. The file holds our
        // content, based on the older one: redo the change on theirs.
        remove_quietly(swap);
        known = std::move(candidate);
        std::optional<std::string> next = edit(*displaced);
        edited = next.has_value();
        candidate = edited ? std::move(*next) : std::move(*displaced);
    }
    // Out of rounds: the file holds our previous round's content; put the
    // change made on the newest foreign content in its place.
    write_file_atomic(path, candidate);
    return FileEdit{edited, std::move(candidate)};
}

}  // namespace orvik::library
