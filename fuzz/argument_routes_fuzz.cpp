// Differential libFuzzer target for command arguments. The input is a call's
// JSON payload; it is taken two ways, as the dispatcher takes it:
//
//   text:  Payload::json_text(input), the bridge's and the tool's form; each
//          argument is read from the text of its member (lists of numbers
//          and texts straight into their type, an object member from the
//          value it was read into on arrival, the rest through the member's
//          value);
//   value: Payload::json(json::parse(input)), each argument read from the
//          member's JSON value.
//
// Both must refuse the same payloads with the same text, and give every
// argument the same value (floating-point numbers bit for bit) or the same
// refusal text. A second take of one member from the text payload (its text
// read again, once the value read on arrival has been moved out) must give
// the same too. Any difference aborts.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "app/app.h"
#include "base/error.h"
#include "dispatch/args.h"
#include "dispatch/events.h"
#include "dispatch/invoke.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/argument_card.h"
#include "records/backup.h"
#include "records/beat_card.h"
#include "records/book_manifest.h"
#include "records/character.h"
#include "records/library.h"
#include "records/lore.h"
#include "records/notes.h"
#include "records/outline.h"
#include "records/record.h"
#include "records/research.h"
#include "records/scene.h"
#include "records/series.h"
#include "records/shell_records.h"
#include "records/structure.h"
#include "records/todos.h"

using namespace orvik;
using namespace orvik::dispatch;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

app::App& the_app() {
    static NullEventSink events;
    static app::App app(events);
    return app;
}

// Equal values of one kind: floating-point numbers by their bits (-0 is not
// 0), records and JSON values by their compact text as well.
template <class T>
bool same(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
        else return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    } else if constexpr (kinds::is_optional<T>::value) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || same(*a, *b);
    } else if constexpr (kinds::is_vector<T>::value) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i])) return false;
        }
        return true;
    } else if constexpr (kinds::is_text_map<T>::value) {
        if (a.size() != b.size()) return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x->first != y->first || !same(x->second, y->second)) return false;
        }
        return true;
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return a == b && json::to_compact(a) == json::to_compact(b);
    } else if constexpr (kinds::Record<T>) {
        return rec::to_compact(a) == rec::to_compact(b);
    } else {
        return a == b;
    }
}

// What taking one argument gave: its value, or the refusal's kind and text.
template <class T>
struct Outcome {
    std::optional<T> value;
    bool refused_with_error = false;
    std::string refusal_type;
    std::string refusal;
};

template <class T>
Outcome<T> take(InvokeRequest& request, std::string_view key) {
    Outcome<T> out;
    CallContext context{the_app(), request};
    try {
        out.value.emplace(arg<T>(key).take(context));
    } catch (const Error& e) {
        out.refused_with_error = true;
        out.refusal_type = typeid(e).name();
        out.refusal = e.what();
    } catch (const std::exception& e) {
        out.refusal_type = typeid(e).name();
        out.refusal = e.what();
    }
    return out;
}

template <class T>
bool same(const Outcome<T>& a, const Outcome<T>& b) {
    if (a.value.has_value() != b.value.has_value()) return false;
    if (a.value) return same(*a.value, *b.value);
    return a.refused_with_error == b.refused_with_error && a.refusal_type == b.refusal_type && a.refusal == b.refusal;
}

InvokeRequest request_of(Payload payload) {
    InvokeRequest request;
    request.command = "probe";
    request.payload = std::move(payload);
    return request;
}

// One argument of kind T under `key`, from a fresh payload of each form.
template <class T>
void compare(std::string_view input, const json::Value& parsed, std::string_view key) {
    InvokeRequest from_value = request_of(Payload::json(parsed));
    InvokeRequest from_text = request_of(Payload::json_text(std::string(input)));
    const Outcome<T> through_value = take<T>(from_value, key);
    const Outcome<T> first = take<T>(from_text, key);
    check(same(first, through_value));
    const Outcome<T> again = take<T>(from_text, key);
    check(same(again, through_value));
}

// Every record kind that a command takes as an argument (grep the command
// rows for "arg<records::" and the like when adding one).
void compare_every_record_kind(std::string_view input, const json::Value& parsed, std::string_view key) {
    compare<records::ArgumentCard>(input, parsed, key);
    compare<std::vector<records::ArgumentOrderUpdate>>(input, parsed, key);
    compare<records::BackupPrefs>(input, parsed, key);
    compare<records::BeatCard>(input, parsed, key);
    compare<std::vector<records::BeatOrderUpdate>>(input, parsed, key);
    compare<records::BookManifest>(input, parsed, key);
    compare<records::CharacterFile>(input, parsed, key);
    compare<std::vector<records::LibraryStack>>(input, parsed, key);
    compare<std::vector<records::LoreCollection>>(input, parsed, key);
    compare<records::LoreEntry>(input, parsed, key);
    compare<records::NoteEntry>(input, parsed, key);
    compare<records::OutlineDocument>(input, parsed, key);
    // The chapters a merge draws anew, by book.
    compare<std::optional<std::map<std::string, std::vector<records::ChapterNode>>>>(input, parsed, key);
    compare<records::ResearchEntry>(input, parsed, key);
    compare<records::SceneFile>(input, parsed, key);
    compare<std::optional<records::SeriesRequest>>(input, parsed, key);
    compare<records::TodoBoard>(input, parsed, key);
    compare<records::TodoItem>(input, parsed, key);
    compare<records::WindowState>(input, parsed, key);
}

// Every kind under one key.
void compare_every_kind(std::string_view input, const json::Value& parsed, std::string_view key) {
    compare<std::string>(input, parsed, key);
    compare<std::optional<std::string>>(input, parsed, key);
    compare<bool>(input, parsed, key);
    compare<std::optional<bool>>(input, parsed, key);
    compare<std::uint8_t>(input, parsed, key);
    compare<std::uint32_t>(input, parsed, key);
    compare<std::uint64_t>(input, parsed, key);
    compare<std::int32_t>(input, parsed, key);
    compare<std::int64_t>(input, parsed, key);
    compare<float>(input, parsed, key);
    compare<double>(input, parsed, key);
    compare<std::vector<std::uint8_t>>(input, parsed, key);
    compare<std::vector<std::uint16_t>>(input, parsed, key);
    compare<std::vector<std::uint32_t>>(input, parsed, key);
    compare<std::vector<unsigned long>>(input, parsed, key);
    compare<std::vector<unsigned long long>>(input, parsed, key);
    compare<std::vector<std::int8_t>>(input, parsed, key);
    compare<std::vector<std::int16_t>>(input, parsed, key);
    compare<std::vector<std::int32_t>>(input, parsed, key);
    compare<std::vector<long>>(input, parsed, key);
    compare<std::vector<long long>>(input, parsed, key);
    compare<std::vector<float>>(input, parsed, key);
    compare<std::vector<double>>(input, parsed, key);
    compare<std::optional<std::vector<float>>>(input, parsed, key);
    compare<std::vector<std::string>>(input, parsed, key);
    compare<std::vector<std::optional<std::string>>>(input, parsed, key);
    compare<std::map<std::string, std::uint32_t>>(input, parsed, key);
    compare<json::Value>(input, parsed, key);
    compare<std::optional<json::Value>>(input, parsed, key);
    compare_every_record_kind(input, parsed, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The payload as a whole: both forms accept the same texts and refuse
    // the others with the same text.
    std::optional<json::Value> parsed;
    std::string value_refusal;
    try {
        parsed.emplace(json::parse(input));
    } catch (const json::ParseError& e) {
        value_refusal = e.what();
    }
    std::optional<Payload> text_payload;
    std::string text_refusal;
    try {
        text_payload.emplace(Payload::json_text(std::string(input)));
    } catch (const json::ParseError& e) {
        text_refusal = e.what();
    }
    check(parsed.has_value() == text_payload.has_value());
    if (!parsed) {
        check(text_refusal == value_refusal);
        return 0;
    }
    check(text_payload->json_value() == *parsed);

    // Every kind under the first key of the payload, under the last, and
    // under one key the seeds use throughout; the two routes must agree
    // for a key that is absent as well.
    std::vector<std::string> keys{"v"};
    if (parsed->is_object() && !parsed->as_object().empty()) {
        keys.push_back(parsed->as_object().begin()->first);
        keys.push_back(parsed->as_object().rbegin()->first);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) seen = seen || keys[j] == keys[i];
        if (!seen) compare_every_kind(input, *parsed, keys[i]);
    }
    return 0;
}
