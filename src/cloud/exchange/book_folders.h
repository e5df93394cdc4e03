#pragma once
// The two folders the cloud, collaboration and exchange commands work in,
// opening a book folder in the library, and where a book's collaboration
// state lies.
//
// Every failure throws a BodyError (code "error" unless stated).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/crypto.h"
#include "json/value.h"
#include "records/collab.h"

namespace orvik::exchange {

struct ExchangeDirs {
    std::filesystem::path library;     // the library root
    std::filesystem::path app_folder;  // the application folder (not created)
};

struct OpenedBook {
    std::filesystem::path folder;
    json::Value manifest;  // manifest.json as an untyped value
    std::string book_id;   // its "id" when a string, else ""
    std::optional<records::CollabState> collab;
};

//! The manifest's "title" when it can be read and is a string, else "Untitled".
using cloud::read_book_title;

//! manifest.json as an untyped JSON value; a manifest.json that is a link
//! is not read (the system's ELOOP text).
json::Value read_book_manifest_value(const std::filesystem::path& book);

//! "Invalid book folder" for a name that the book folder rule refuses
//! (NameRule::CopiedBookFolder).
OpenedBook open_book_folder(const ExchangeDirs& dirs, std::string_view folder_name);
//! The same, failing with "not_shared" when the book has no collaboration state.
OpenedBook open_shared_book(const ExchangeDirs& dirs, std::string_view folder_name);

//! <app folder>/collab/<bookId>.json as a CollabState; none when missing,
//! unreadable, damaged, holding another book's state, or when the id could
//! leave the folder.
std::optional<records::CollabState> read_collab_state(const ExchangeDirs& dirs, std::string_view book_id);
//! A book id that may name a state file: not "", ".", and without "..", "/",
//! "\", ":" or NUL.
bool collab_state_id_allowed(std::string_view book_id);
std::filesystem::path collab_state_path(const std::filesystem::path& app_folder, std::string_view book_id);

//! The library root, then the application folder: the one way the cloud,
//! collaboration and exchange commands find both. Throws the first one's
//! orvik::Error when it can't be resolved (the command answers it as "error").
ExchangeDirs resolve_exchange_dirs();

}  // namespace orvik::exchange
