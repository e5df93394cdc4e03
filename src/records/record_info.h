#pragma once
// What a record is, as the command reference shows it to the front end: its
// members in the order they are written, each with its kind, what its
// absence on reading means and when the writer leaves it out. It is read
// off the record's field table (records/record_impl.h), the same table that
// its reader and writer follow, so the description can't drift from them.
//
//     const RecordInfo& info = record_info<records::LoreField>();
//     info.members[0].key == "key", info.members[0].kind == "text"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::rec {

// How a member's absence is settled when a record is read.
enum class Presence : std::uint8_t {
    Required,           // absent: "missing field"
    Optional,           // absent: none; the array form must still hold it
    Defaulted,          // absent (or left off the array form): the default
    OptionalDefaulted,  // absent or left off: the default (none unless given)
};

struct RecordInfo;
// The description of one record: &record_info<R>.
using RecordInfoOf = const RecordInfo& (*)();

struct MemberInfo {
    std::string_view key;
    // Its kind, as records/kind_name.h names it: "text or null", "list of LoreField" …
    std::string kind;
    Presence presence = Presence::Required;
    // The value an absent member reads as, in compact JSON; empty for a
    // required member.
    std::string if_absent;
    // When the writer leaves the member out: "none", "empty", "false" or
    // "a rule of its own"; empty when it is always written.
    std::string_view left_out_when;
    // The records its kind names, to be described as well.
    std::vector<RecordInfoOf> records;
};

struct RecordInfo {
    std::string_view name;
    std::vector<MemberInfo> members;
    // Keys it does not name are kept, and written again after its members.
    bool keeps_unknown_keys = false;
    // Also read from a JSON array of its members in their order, holding at
    // least `shortest_array` of them (the members after may be left off).
    bool reads_array_form = false;
    std::size_t shortest_array = 0;
    // Written as a JSON array of its members in their order, not an object.
    bool written_as_array = false;
};

// Defined with the record's operations in its own .cpp file
// (ORVIK_RECORD_DEFINE, records/record_impl.h).
template <class R>
const RecordInfo& record_info();

}  // namespace orvik::rec
