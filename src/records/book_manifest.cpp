/*
 * Describes how a book manifest maps to JSON: a table of its known keys, plus the member that
 * takes the unknown ones. The shared record code works from this description, which must be
 * declared before the ORVIK_RECORD_DEFINE line that uses the type.
 */
#include "records/book_manifest.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<BookManifest> {
    // Names the member for keys missing from the table below. Adding a key to the table therefore
    // moves it out of extra and into a member of its own.
    static constexpr auto extra = &BookManifest::extra;
    static const auto& fields() {
        // The default for bookType is the constant that also initializes the member, so a manifest
        // read without the key matches a newly made one.
        static const auto table = std::make_tuple(
            required("schemaVersion", &BookManifest::schema_version),
            required("id", &BookManifest::id),
            required("title", &BookManifest::title),
            required("subtitle", &BookManifest::subtitle),
            required("author", &BookManifest::author),
            required("synopsis", &BookManifest::synopsis),
            required("coverImage", &BookManifest::cover_image),
            required("createdAt", &BookManifest::created_at),
            required("updatedAt", &BookManifest::updated_at),
            required("lastEditPosition", &BookManifest::last_edit_position),
            required("structure", &BookManifest::structure),
            required("characters", &BookManifest::characters),
            required("lore", &BookManifest::lore),
            defaulted("isSample", &BookManifest::is_sample),
            defaulted("boardColumns", &BookManifest::board_columns),
            defaulted("argumentBoardColumns", &BookManifest::argument_board_columns),
            defaulted("bookType", &BookManifest::book_type, std::string(kDefaultBookType)),
            optional("series", &BookManifest::series).omit_when_none(),
            optional("wordGoal", &BookManifest::word_goal).omit_when_none());
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::BookManifest)
