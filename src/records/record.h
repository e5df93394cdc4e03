#pragma once
// Reading and writing records: the one generic mechanism behind every JSON
// file, command argument, result and event payload of the program.
//
// A record is a plain struct that names itself:
//
//     struct CoverImage {
//         static constexpr std::string_view record_name = "CoverImage";
//         std::string kind;
//         std::optional<std::string> path;
//         std::optional<GeneratedSeed> generated_seed;
//     };
//     ORVIK_RECORD(CoverImage)
//
// and is declared once more, in its .cpp file, as a table of its fields
// (records/record_impl.h explains the table). That table is all a record
// needs: these operations then exist for it.
//
//   rec::from_bytes<R>(bytes)   a file's bytes; errors carry " at line L column C"
//   rec::from_text<R>(text)     the same over text (no UTF-8 check)
//   rec::from_value<R>(value)   a parsed command argument; keys visited in
//                               byte order; errors carry no position
//   rec::to_pretty<R>(r)        files
//   rec::to_compact<R>(r)       results and event payloads
//   rec::append_compact(out, r)
//   rec::append_compact_list(out, rs)  a list of records as one compact array
//   rec::to_compact_list(rs)           (command results such as list_beats)
//   rec::to_value<R>(r)         a JSON value (its objects sort their keys)
//   rec::record_info<R>()       its members as the command reference shows
//                               them (records/record_info.h)
//
// Every read throws json::ParseError (an orvik::Error) on failure and never
// yields a partly filled record.
#include <string>
#include <string_view>
#include <vector>

#include "records/record_info.h"

namespace orvik::json {
class Value;
class Reader;
class Writer;
}  // namespace orvik::json

namespace orvik::rec {

template <class R>
R from_bytes(std::string_view bytes);
template <class R>
R from_text(std::string_view text);
template <class R>
R from_value(const json::Value& value);
template <class R>
std::string to_pretty(const R& record);
template <class R>
std::string to_compact(const R& record);
template <class R>
void append_compact(std::string& out, const R& record);
template <class R>
json::Value to_value(const R& record);

// "[", the records' compact forms separated by ",", "]": the one way a list
// of records is written compactly.
template <class R>
void append_compact_list(std::string& out, const std::vector<R>& records) {
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        append_compact(out, records[i]);
    }
    out += ']';
}

template <class R>
std::string to_compact_list(const std::vector<R>& records) {
    std::string out;
    append_compact_list(out, records);
    return out;
}

// The steps one record's reader and writer take inside another's.
namespace detail {
template <class R>
void read(json::Reader& reader, R& record);
template <class R>
void read_value(const json::Value& value, R& record);
template <class R>
void write(json::Writer& writer, const R& record);
template <class R>
json::Value make_value(const R& record);
}  // namespace detail

}  // namespace orvik::rec

// After a record's struct: its operations are compiled once, in the record's
// own .cpp file (ORVIK_RECORD_DEFINE there), and only linked elsewhere.
#define ORVIK_RECORD(R)                                                                 \
    extern template R orvik::rec::from_bytes<R>(std::string_view);                      \
    extern template R orvik::rec::from_text<R>(std::string_view);                       \
    extern template R orvik::rec::from_value<R>(const orvik::json::Value&);             \
    extern template std::string orvik::rec::to_pretty<R>(const R&);                     \
    extern template std::string orvik::rec::to_compact<R>(const R&);                    \
    extern template void orvik::rec::append_compact<R>(std::string&, const R&);         \
    extern template orvik::json::Value orvik::rec::to_value<R>(const R&);               \
    extern template void orvik::rec::detail::read<R>(orvik::json::Reader&, R&);         \
    extern template void orvik::rec::detail::read_value<R>(const orvik::json::Value&, R&); \
    extern template void orvik::rec::detail::write<R>(orvik::json::Writer&, const R&);  \
    extern template orvik::json::Value orvik::rec::detail::make_value<R>(const R&);     \
    extern template const orvik::rec::RecordInfo& orvik::rec::record_info<R>();
