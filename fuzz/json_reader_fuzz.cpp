// libFuzzer target for the JSON reader and the record reader over bytes.
// Besides not crashing, it checks what must always hold: every refusal is a
// positioned ParseError, the text route accepts what the bytes route accepts,
// and what was read writes out (compact and pretty) as JSON that reads back to
// the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "records/collab.h"
#include "records/manifest_parts.h"
#include "records/shell_records.h"

using namespace orvik;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

template <class R>
void read_record(std::string_view input, const json::Value* parsed) {
    try {
        R r = rec::from_bytes<R>(input);
        // Writing and reading back gives the same record text.
        std::string compact = rec::to_compact(r);
        check(rec::to_compact(rec::from_bytes<R>(compact)) == compact);
        check(rec::to_compact(rec::from_bytes<R>(rec::to_pretty(r))) == compact);
    } catch (const json::ParseError& e) {
        check(e.has_position());
    }
    try {
        rec::from_text<R>(input);
    } catch (const json::ParseError& e) {
        check(e.has_position());
    }
    if (parsed != nullptr) {
        try {
            rec::from_value<R>(*parsed);
        } catch (const json::ParseError& e) {
            check(!e.has_position());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    json::Value value;
    bool parsed = false;
    try {
        value = json::parse(input);
        parsed = true;
    } catch (const json::ParseError& e) {
        check(e.has_position());
    }
    if (parsed) {
        check(json::parse_text(input) == value);
        check(json::parse(json::to_compact(value)) == value);
        check(json::parse(json::to_pretty(value)) == value);
    }
    read_record<records::CoverImage>(input, parsed ? &value : nullptr);
    read_record<records::SeriesMembership>(input, parsed ? &value : nullptr);
    read_record<records::MergedBookEntry>(input, parsed ? &value : nullptr);
    read_record<records::CollabState>(input, parsed ? &value : nullptr);
    return 0;
}
