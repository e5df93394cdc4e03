/*
 * Checks the voice configuration reader and the two helpers that work with it: the lookup from a
 * character to its phoneme id, and the filter that keeps digits and dots. The reader takes just
 * the inference numbers and the map from symbols to id lists, and skips the other members. It
 * keeps every symbol of the map, even those with several characters or no ids; leaving those out
 * is the job of the lookup, which is tested on a configuration built by hand.
 */
#include <gtest/gtest.h>

#include "records/voice_config.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;

namespace {
// Gives the message without a position, or ok. Reading is from bytes alone, so surplus array
// elements show up here as trailing characters.
std::string file_error(std::string_view text) { return test::outcome([&] { rec::from_bytes<VoiceConfig>(text); }); }
}  // namespace

TEST(VoiceConfigRecord, PublishedConfigurationReads) {
    // The members around inference and phoneme_id_map, and extra inside inference, have no field
    // and must be skipped, whatever they hold.
    auto config = rec::from_bytes<VoiceConfig>(R"({
  "audio": {"sample_rate": 22050, "quality": "medium"},
  "espeak": {"voice": "en-us"},
  "language": {"code": "en_US", "family": "en"},
  "inference": {"noise_scale": 0.667, "length_scale": 1, "noise_w": 0.8, "extra": [1, {"x": null}]},
  "phoneme_type": "espeak",
  "phoneme_map": {},
  "phoneme_id_map": {"_": [0], "^": [1], "$": [2], "a": [14], "ab": [3], "c": [], "d": [5, 6]},
  "num_symbols": 256,
  "num_speakers": 1,
  "speaker_id_map": {}
})");
    EXPECT_FLOAT_EQ(config.inference.noise_scale, 0.667f);
    // The text has the integer 1, which a float field accepts.
    EXPECT_EQ(config.inference.length_scale, 1.0f);
    EXPECT_FLOAT_EQ(config.inference.noise_w, 0.8f);
    // The count includes ab and the empty list of c, as reading does not filter the symbols.
    EXPECT_EQ(config.phoneme_id_map.size(), 7u);
    EXPECT_EQ(config.phoneme_id_map.at("d"), (std::vector<std::int64_t>{5, 6}));
    EXPECT_TRUE(config.phoneme_id_map.at("c").empty());
}

TEST(VoiceConfigRecord, Errors) {
    struct Case {
        std::string input;
        std::string outcome;
    };
    // A valid inference member to join to the cases, so that the fault under test is the only one
    // in the text.
    const std::string inference = R"("inference": {"noise_scale": 0.5, "length_scale": 1, "noise_w": 0.8})";
    // Ids must be written as integers, so 3.0 is refused like 1.5, while the float fields take
    // either form. The i64 range is tried at both ends: 9223372036854775808 is one too large, and
    // the same number with a minus sign is the smallest that fits. In the array form the symbol
    // map comes first, then inference as noise_scale, length_scale, noise_w.
    const Case cases[] = {
        {R"({"phoneme_id_map": {}})", "missing field `inference`"},
        {"{" + inference + "}", "missing field `phoneme_id_map`"},
        {R"({"phoneme_id_map": {}, "inference": {"noise_scale": 0.667, "length_scale": 1}})",
         "missing field `noise_w`"},
        {R"({"phoneme_id_map": {}, "inference": {"noise_w": 1}})", "missing field `noise_scale`"},
        {R"({"phoneme_id_map": {}, "inference": {"noise_scale": "0.5", "length_scale": 1, "noise_w": 1}})",
         "invalid type: string \"0.5\", expected f32"},
        {R"({"phoneme_id_map": {}, "inference": {"noise_scale": null, "length_scale": 1, "noise_w": 1}})",
         "invalid type: null, expected f32"},
        {R"({"phoneme_id_map": {"a": [3.0]}, )" + inference + "}", "invalid type: floating point `3.0`, expected i64"},
        {R"({"phoneme_id_map": {"a": [1.5]}, )" + inference + "}", "invalid type: floating point `1.5`, expected i64"},
        {R"({"phoneme_id_map": {"a": [9223372036854775808]}, )" + inference + "}",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"phoneme_id_map": {"a": [-9223372036854775808]}, )" + inference + "}", "ok"},
        {R"({"phoneme_id_map": {"a": null}, )" + inference + "}", "invalid type: null, expected a sequence"},
        {R"({"phoneme_id_map": {"a": 1}, )" + inference + "}", "invalid type: integer `1`, expected a sequence"},
        {R"({"phoneme_id_map": [], )" + inference + "}", "invalid type: sequence, expected a map"},
        {R"({"phoneme_id_map": {}, )" + inference + ", " + inference + "}", "duplicate field `inference`"},
        {R"({"phoneme_id_map": {}, "inference": {"noise_w": 1, "noise_w": 2}})", "duplicate field `noise_w`"},
        {R"([{"a": [1]}, [0.5, 1, 0.8]])", "ok"},
        {R"([{"a": [1]}])", "invalid length 1, expected struct VoiceConfig with 2 elements"},
        {R"([{}, [0.5, 1]])", "invalid length 2, expected struct Inference with 3 elements"},
        {R"([{}, [0.5, 1, 0.8, 9]])", "trailing characters"},
        {R"([{}, [0.5, 1, 0.8], 3])", "trailing characters"},
        {"{\"phoneme_id_map\": {}, " + inference + "}\n x", "trailing characters"},
        {"", "EOF while parsing a value"},
        {R"({"phoneme_id_map": {}, "inference": {"noise_scale": 0.5)", "EOF while parsing an object"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_error(c.input), c.outcome) << c.input;
    // The error is placed at the last character before the record's closing brace: the inner brace
    // is column 21 and the outer one column 22.
    EXPECT_EQ(test::file_error_text<VoiceConfig>(R"({"phoneme_id_map": {}})"),
              "missing field `inference` at line 1 column 21");
}

TEST(VoiceConfigRecord, RepeatedSymbolKeepsItsLastList) {
    // Symbols are map keys and not fields, so a repeat is no duplicate error. The later list
    // replaces the earlier one: a ends as 3 alone, not as 1, 2, 3.
    auto config = rec::from_bytes<VoiceConfig>(
        R"({"phoneme_id_map": {"a": [1, 2], "b": [7], "a": [3]},
            "inference": {"noise_scale": 0.5, "length_scale": 1, "noise_w": 0.8}})");
    EXPECT_EQ(config.phoneme_id_map.at("a"), std::vector<std::int64_t>{3});
}

TEST(VoiceConfigRecord, FloatsRoundToThirtyTwoBits) {
    auto config = rec::from_bytes<VoiceConfig>(
        R"({"phoneme_id_map": {}, "inference": {"noise_scale": 0.1, "length_scale": 16777217, "noise_w": -2}})");
    EXPECT_EQ(config.inference.noise_scale, 0.1f);
    // A float has 24 significant bits, so 16777217, which is 2 to the 24th plus 1, lies halfway
    // between two floats and goes to the even one, 16777216.
    EXPECT_EQ(config.inference.length_scale, 16777216.0f);
    EXPECT_EQ(config.inference.noise_w, -2.0f);
}

// Only symbols of exactly one Unicode scalar value with a non-empty list take
// part, each with its first id.
TEST(VoiceConfigRecord, SingleCodePointPhonemes) {
    VoiceConfig config;
    struct Entry {
        std::string symbol;
        std::vector<std::int64_t> ids;
        // The character the symbol must be found under, or nothing if the lookup must leave it
        // out. An entry with a character here needs at least one id, because the check below takes
        // the first.
        std::optional<char32_t> used_as;
    };
    // Bytes do not decide whether a symbol is single: the four-byte one counts as one scalar,
    // while e with a combining accent looks like one letter but is two. The entry with ids 0 and 9
    // must give 0.
    const Entry entries[] = {
        {"a", {14}, U'a'},
        {"_", {0, 9}, U'_'},
        {"d", {5, 6}, U'd'},
        {"ab", {3}, std::nullopt},
        {"", {4}, std::nullopt},
        {"c", {}, std::nullopt},
        {"\xC9\x99", {59}, U'\u0259'},            // ə, two bytes
        {"\xCB\x88", {120}, U'\u02C8'},           // ˈ
        {"\xE2\x81\x80", {7}, U'\u2040'},         // three bytes
        {"\xF0\x9F\x99\x82", {8}, U'\U0001F642'}, // four bytes
        {"e\xCC\x81", {9}, std::nullopt},         // e and a combining accent: two scalars
        {"\xC3\xA9\xC3\xA9", {10}, std::nullopt},
    };
    for (const auto& e : entries) config.phoneme_id_map[e.symbol] = e.ids;
    auto lookup = phoneme_lookup(config);
    std::size_t used = 0;
    for (const auto& e : entries) {
        if (!e.used_as) continue;
        ++used;
        // Stops the test before at() would throw on a missing character.
        ASSERT_TRUE(lookup.count(*e.used_as)) << e.symbol;
        EXPECT_EQ(lookup.at(*e.used_as), e.ids.front()) << e.symbol;
    }
    // Equal sizes prove that no left-out symbol got in under some other character, which the loop
    // alone would not notice.
    EXPECT_EQ(lookup.size(), used);
}

TEST(VoiceConfigRecord, KeepDigitsAndDots) {
    // Only ASCII digits count: the bytes D9 A3 are an Arabic-Indic three and are dropped. That
    // literal is split because a hex escape would otherwise take the following 4 as one more
    // digit. The comma in 1,000.5 goes, and the dot stays.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"21st", "21"}, {"12.5 kg", "12.5"}, {"abc", ""}, {"", ""}, {"\xD9\xA3" "4", "4"}, {"1,000.5", "1000.5"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(keep_digits_and_dots(in), out) << in;
}
