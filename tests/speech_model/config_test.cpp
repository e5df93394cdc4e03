// The speech model's configuration: the built-in text, the reading rules,
// the paths written into the text and the configuration written back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "speech-model/config/config.h"
#include "speech-model/models/errors.h"
#include "support/speech_model/generated_model.h"

namespace orvik::speech {
namespace {

// The complete valid text that the tests start from; each then breaks or varies one place in it.
std::string filled() { return fill_config_paths("/models/w.safetensors", "/models/tok.json"); }

// The text with `from` (which must occur) replaced by `to`.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    // Replaces the first occurrence only. A line that appears in several sections therefore needs
    // enough of its surroundings in `from`, as the dtype case does by including the following "
    // flow:". If nothing matches, the test is marked as failed and the text comes back unchanged.
    const auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

// Gives the message, or a marker when parsing succeeds. Exceptions other than Error are not caught
// here and fail the calling test.
std::string error_of(const std::string& text) {
    try {
        parse_config_yaml(text);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SpeechConfig, BuiltInTextReadsIntoTheShippedValues) {
    const std::string_view text = DEFAULT_CONFIG_YAML;
    // Equal first and last positions rule out a second placeholder, but they would also be equal
    // if there were none. The check for the weights_path line and the tokenizer path read further
    // down show that both are there.
    EXPECT_EQ(text.find("@WEIGHTS@"), text.rfind("@WEIGHTS@"));
    EXPECT_EQ(text.find("@TOKENIZER@"), text.rfind("@TOKENIZER@"));
    EXPECT_NE(text.find("weights_path: \"@WEIGHTS@\"\r\n"), std::string_view::npos);
    // Lines must end in CRLF throughout, since the edits in these tests search for text that
    // includes "\r\n".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') { ASSERT_EQ(text[i - 1], '\r') << "line end at " << i; }
    }

    const Config c = parse_config_yaml(filled());
    EXPECT_EQ(c.weights_path, "/models/w.safetensors");
    // These keys are optional and must be absent, which differs from being present with an empty
    // text.
    EXPECT_FALSE(c.weights_path_without_voice_cloning);
    EXPECT_FALSE(c.flow_lm.weights_path);
    EXPECT_FALSE(c.codec.weights_path);
    EXPECT_EQ(c.flow_lm.dtype, "float32");
    // The records are compared by position: dim comes first and depth second here, the reverse of
    // their order in the text.
    EXPECT_EQ(c.flow_lm.flow, (FlowConfig{512, 6}));
    EXPECT_EQ(c.flow_lm.transformer, (FlowLMTransformerConfig{4, 10000, 1024, 16, 6}));
    EXPECT_EQ(c.flow_lm.lookup_table, (LookupTableConfig{1024, 4000, "tokenizers", "/models/tok.json"}));
    EXPECT_EQ(c.codec.dtype, "float32");
    EXPECT_EQ(c.codec.sample_rate, 24000u);
    EXPECT_EQ(c.codec.channels, 1u);
    EXPECT_EQ(c.codec.frame_rate, 12.5);
    EXPECT_EQ(c.codec.seanet, (CodecSEANetConfig{512, 1, 64, 1, {6, 5, 4}, 7, 3, 3, 2, "constant", 2}));
    EXPECT_EQ(c.codec.transformer, (CodecTransformerConfig{512, 512, {512}, 8, 2, 0.01, 250, 10000.0, 2048}));
    EXPECT_EQ(c.codec.quantizer, (QuantizerConfig{32, 512}));
    // The sample rate divided by the product of the ratios: 24000 / (6 * 5 * 4) = 200.
    EXPECT_EQ(encoder_frame_rate(c.codec), 200.0);
    // The conversion turns the unsigned numbers of the configuration into the signed ones used by
    // the model, so the ratios are compared as int64.
    const SEANetConfig s = seanet_config(c.codec.seanet);
    EXPECT_EQ(s.n_filters, 64);
    EXPECT_EQ(s.ratios, (std::vector<std::int64_t>{6, 5, 4}));
    EXPECT_EQ(s.pad_mode, "constant");
}

TEST(SpeechConfig, KeysNoRecordNamesChangeNothing) {
    const Config base = parse_config_yaml(filled());
    std::string text = filled();
    // The removals add up, so the comparison below is made on a text lacking all of these keys at
    // once.
    text = edited(text, "default_temperature: 0.3\r\n", "");
    text = edited(text, "replace_characters:\r\n  '\xE2\x80\x99': \"'\"\r\n  '\xE2\x80\x98': \"'\"\r\n", "");
    text = edited(text, "  insert_bos_before_voice: true\r\n", "");
    text = edited(text, "  inner_dim: 32\r\n  outer_dim: 512\r\n", "");
    EXPECT_EQ(parse_config_yaml(text), base);
    // An unknown key is skipped with its whole value, nested or not.
    text = edited(filled(), "  seanet:\r\n", "  extra:\r\n    deep: [1, {a: b}]\r\n    more: x\r\n  seanet:\r\n");
    EXPECT_EQ(parse_config_yaml(text), base);
}

TEST(SpeechConfig, PathsAreWrittenAsEscapedText) {
    struct Case {
        std::string weights;
        std::string expected;
    };
    // Apart from three changes a path must read back byte for byte: backslashes become slashes, an
    // invalid UTF-8 byte becomes the replacement character EF BF BD, and a tokenizer placeholder
    // inside the weights path is filled in as well. That last one follows from filling the weights
    // path first. Quotes, line breaks, control characters and YAML signs have to survive through
    // escaping.
    const std::vector<Case> cases = {
        {"C:\\a\\b.safetensors", "C:/a/b.safetensors"},
        {"/m/a\"b.safetensors", "/m/a\"b.safetensors"},
        {"/m/a\nweights_path: x", "/m/a\nweights_path: x"},
        {"/m/a\r\n  - b\"\r\ncodec: 1", "/m/a\r\n  - b\"\r\ncodec: 1"},
        {"/m/tab\there", "/m/tab\there"},
        {"/m/\x01\x1b\x7f", "/m/\x01\x1b\x7f"},
        {"/m/nel\xC2\x85sep\xE2\x80\xA8par\xE2\x80\xA9", "/m/nel\xC2\x85sep\xE2\x80\xA8par\xE2\x80\xA9"},
        {"/m/bom\xEF\xBB\xBF", "/m/bom\xEF\xBB\xBF"},
        {"/m/bad\xFF.safetensors", "/m/bad\xEF\xBF\xBD.safetensors"},
        {"/m/'q' #c &a *b {x} [y] %z", "/m/'q' #c &a *b {x} [y] %z"},
        {"/m/@TOKENIZER@.bin", "/m//t/tok.json.bin"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string text = fill_config_paths(c.weights, "/t/tok.json");
        Config config;
        // The text is printed on failure, because a badly escaped path shows up as broken YAML
        // around it.
        ASSERT_NO_THROW(config = parse_config_yaml(text)) << c.weights << "\n" << text;
        EXPECT_EQ(config.weights_path, c.expected) << c.weights;
        // A path containing line breaks and key names, such as "codec: 1", must stay inside its
        // quotes; these two checks would show it spilling into other settings.
        EXPECT_EQ(config.flow_lm.lookup_table.tokenizer_path, "/t/tok.json");
        EXPECT_EQ(config.codec, parse_config_yaml(filled()).codec);
    }
    // The tokenizer path goes through the same slash change and escaping.
    EXPECT_EQ(parse_config_yaml(fill_config_paths("/w", "D:\\tok\\a\"b.model")).flow_lm.lookup_table.tokenizer_path,
              "D:/tok/a\"b.model");
    EXPECT_EQ(config_path_text("C:\\a\\b.safetensors"), "C:/a/b.safetensors");
    // Escaping alone keeps a backslash and doubles it. Turning it into a slash is the separate
    // step tested in the line above.
    EXPECT_EQ(escape_yaml_double_quoted("a\"b\nc\\"), "a\\\"b\\nc\\\\");
}

// Each case replaces one piece of the valid text and checks the single value that depends on it.
TEST(SpeechConfig, ValueForms) {
    struct Case {
        std::string from, to;
        std::function<bool(const Config&)> check;
    };
    const std::string dim = "    dim: 512\r\n";
    // 0x200, 0o1000 and 0b1000000000 all spell 512, and 18446744073709551615 is the largest 64-bit
    // value. Floating-point fields also take integers. Plain scalars such as 42 and true are kept
    // as written where a text is expected. An empty ratios key gives an empty list, whose product
    // is 1, so the encoder frame rate equals the sample rate of 24000.
    const std::vector<Case> cases = {
        {dim, "    dim: 0x200\r\n", [](const Config& c) { return c.flow_lm.flow.dim == 512; }},
        {dim, "    dim: 0o1000\r\n", [](const Config& c) { return c.flow_lm.flow.dim == 512; }},
        {dim, "    dim: 0b1000000000\r\n", [](const Config& c) { return c.flow_lm.flow.dim == 512; }},
        {dim, "    dim: +512\r\n", [](const Config& c) { return c.flow_lm.flow.dim == 512; }},
        {dim, "    dim: 18446744073709551615\r\n",
         [](const Config& c) { return c.flow_lm.flow.dim == 18446744073709551615ull; }},
        {"  frame_rate: 12.5\r\n", "  frame_rate: 25\r\n", [](const Config& c) { return c.codec.frame_rate == 25.0; }},
        {"  frame_rate: 12.5\r\n", "  frame_rate: 1.25e1\r\n",
         [](const Config& c) { return c.codec.frame_rate == 12.5; }},
        {"  frame_rate: 12.5\r\n", "  frame_rate: -.inf\r\n",
         [](const Config& c) { return std::isinf(c.codec.frame_rate) && c.codec.frame_rate < 0; }},
        {"  frame_rate: 12.5\r\n", "  frame_rate: .nan\r\n",
         [](const Config& c) { return std::isnan(c.codec.frame_rate); }},
        {"    dim_feedforward: 2048\r\n", "    dim_feedforward: 2048\r\n    max_period: 10000\r\n",
         [](const Config& c) { return c.codec.transformer.max_period == 10000.0; }},
        {"    dim_feedforward: 2048\r\n", "    dim_feedforward: 2048\r\n    max_period: 500.5\r\n",
         [](const Config& c) { return c.codec.transformer.max_period == 500.5; }},
        {"    pad_mode: constant\r\n", "    pad_mode: 42\r\n",
         [](const Config& c) { return c.codec.seanet.pad_mode == "42"; }},
        {"  dtype: float32\r\n  flow:", "  dtype: true\r\n  flow:",
         [](const Config& c) { return c.flow_lm.dtype == "true"; }},
        {"    ratios:\r\n    - 6\r\n    - 5\r\n    - 4\r\n", "    ratios:\r\n",
         [](const Config& c) { return c.codec.seanet.ratios.empty() && encoder_frame_rate(c.codec) == 24000.0; }},
        {"    ratios:\r\n    - 6\r\n    - 5\r\n    - 4\r\n", "    ratios: [2, 0x3]\r\n",
         [](const Config& c) { return c.codec.seanet.ratios == std::vector<std::uint64_t>{2, 3}; }},
        // Anchors and aliases are followed.
        {"    depth: 6\r\n    dim: 512\r\n", "    depth: &six 6\r\n    dim: *six\r\n",
         [](const Config& c) { return c.flow_lm.flow.dim == 6; }},
    };
    for (const Case& c : cases) {
        Config config;
        ASSERT_NO_THROW(config = parse_config_yaml(edited(filled(), c.from, c.to))) << c.to;
        EXPECT_TRUE(c.check(config)) << c.to;
    }
    // Optional texts: the null forms are absent, any quoted text present.
    const std::vector<std::pair<std::string, std::optional<std::string>>> optional = {
        {"", std::nullopt},        {" ~", std::nullopt},   {" null", std::nullopt}, {" Null", std::nullopt},
        {" NULL", std::nullopt},   {" \"\"", ""},          {" 'null'", "null"},     {" nULL", "nULL"},
        {" 12", "12"},
    };
    for (const auto& [value, expected] : optional) {
        // The space after the colon belongs to the value, so the first case leaves the key with
        // nothing behind it.
        const Config c = parse_config_yaml(edited(filled(), "weights_path: \"/models/w.safetensors\"\r\n",
                                                  "weights_path:" + value + "\r\n"));
        EXPECT_EQ(c.weights_path, expected) << value;
    }
}

TEST(SpeechConfig, ReadingErrors) {
    struct Case {
        std::string from, to, error;
    };
    // When two fields are missing, the one reported follows the order of the record and not of the
    // text: hidden_scale before d_model, dim before depth. An empty "flow:" is read as a record
    // without fields, so it also ends in a missing field. 18446744073709551616 is one above the
    // largest u64. For "seanet: x" the old block moves under an unknown key, which keeps the rest
    // of the text valid and leaves the wrong type as the sole error.
    const std::vector<Case> cases = {
        {"    d_model: 1024\r\n    hidden_scale: 4\r\n", "", "missing field `hidden_scale`"},
        {"  flow:\r\n    depth: 6\r\n    dim: 512\r\n", "  flow:\r\n", "missing field `dim`"},
        {"  quantizer:\r\n    dimension: 32\r\n    output_dimension: 512\r\n", "", "missing field `quantizer`"},
        {"    depth: 6\r\n", "    depth: 6\r\n    depth: 7\r\n", "duplicate field `depth`"},
        {"    max_period: 10000\r\n", "    max_period: 10000.0\r\n",
         "invalid type: floating point `10000.0`, expected u64"},
        {"    dim: 512\r\n", "    dim: \"512\"\r\n", "invalid type: string \"512\", expected u64"},
        {"    dim: 512\r\n", "    dim: -3\r\n", "invalid value: integer `-3`, expected u64"},
        {"    dim: 512\r\n", "    dim: 18446744073709551616\r\n",
         "invalid value: integer `18446744073709551616`, expected u64"},
        {"    dim: 512\r\n", "    dim: [1]\r\n", "invalid type: sequence, expected u64"},
        {"    dim: 512\r\n", "    dim: true\r\n", "invalid type: boolean `true`, expected u64"},
        {"    dim: 512\r\n", "    dim:\r\n", "invalid type: unit value, expected u64"},
        {"  frame_rate: 12.5\r\n", "  frame_rate: '12.5'\r\n", "invalid type: string \"12.5\", expected f64"},
        {"    pad_mode: constant\r\n", "    pad_mode: {a: 1}\r\n", "invalid type: map, expected a string"},
        {"    output_dimensions:\r\n    - 512\r\n", "    output_dimensions: 512\r\n",
         "invalid type: integer `512`, expected a sequence"},
        {"  flow:\r\n    depth: 6\r\n    dim: 512\r\n", "  flow: 5\r\n",
         "invalid type: integer `5`, expected struct FlowConfig"},
        {"  seanet:\r\n", "  seanet: x\r\n  seanet_old:\r\n", "invalid type: string \"x\", expected struct SEANetConfig"},
        {"    depth: 6\r\n", "    ? [a]\r\n    : 1\r\n    depth: 6\r\n",
         "invalid type: sequence, expected field identifier"},
    };
    // The whole message is compared, so the wording and the spelling of the offending value are
    // part of the contract.
    for (const Case& c : cases) EXPECT_EQ(error_of(edited(filled(), c.from, c.to)), c.error) << c.to;
    // The top level follows the same type rules as the nested records.
    EXPECT_EQ(error_of("just text"), "invalid type: string \"just text\", expected struct Config");
    EXPECT_EQ(error_of("- 1\n"), "invalid type: sequence, expected struct Config");

    // Documents: none, a second one, a syntax error after a complete first one.
    EXPECT_NE(error_of(""), "(no error)");
    EXPECT_NE(error_of("# only a comment\r\n"), "(no error)");
    EXPECT_NE(error_of(filled() + "---\r\na: 1\r\n"), "(no error)");
    EXPECT_NE(error_of(filled() + "bad: [1, 2\r\n"), "(no error)");
    EXPECT_NE(error_of(filled() + "--- [\r\n"), "(no error)");
    EXPECT_NE(error_of(filled() + "x: {a: 1\r\n"), "(no error)");
    // A ',' after a flow collection at the top: yaml-cpp 0.7 reads it as the
    // start of one empty document after another, without end.
    EXPECT_EQ(error_of("{0}, "), "the configuration holds more than one YAML document");
    // Reading must stop as soon as a second document appears; collecting all documents first would
    // not come to an end on such input.
    EXPECT_EQ(error_of("[a], b"), "the configuration holds more than one YAML document");
}

TEST(SpeechConfig, WrittenConfigurationReadsBackEqual) {
    // The values are chosen to be hard to write: a quote, a line break and a backslash in one
    // path, a Unicode line separator in another, an optional text that is present but empty, an
    // empty list, and 0.1, which has no exact binary form and needs enough digits to read back the
    // same. Unlike fill_config_paths, the writer must keep the backslash.
    Config tiny = testing::tiny_speech_config();
    tiny.weights_path = "/m/we\"ird\npath\\.safetensors";
    tiny.flow_lm.lookup_table.tokenizer_path = "C:/t/\xE2\x80\xA8tok.model";
    tiny.codec.weights_path = "";
    tiny.codec.seanet.ratios.clear();
    tiny.codec.transformer.max_period = 0.1;
    EXPECT_EQ(parse_config_yaml(config_to_yaml(tiny)), tiny);
    // The full-size configuration goes through the same round trip with ordinary values.
    const Config full = testing::full_speech_config();
    EXPECT_EQ(parse_config_yaml(config_to_yaml(full)), full);
    EXPECT_EQ(full.codec.quantizer.output_dimension, 512u);
}

TEST(SpeechConfig, DownloadPathsAreRefused) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"hf://kyutai/model.safetensors", true}, {"hf://", true},   {"HF://x", false},
        {"hf:/x", false},                        {"hf:/", false},   {"", false},
        {"/local/hf://x", false},
    };
    for (const auto& [path, refused] : cases) {
        try {
            require_local_path(path);
            // Reached only when nothing was thrown, while the handler covers the other outcome, so
            // each path is checked for the result it should have.
            EXPECT_FALSE(refused) << path;
        } catch (const Error& e) {
            EXPECT_TRUE(refused) << path;
            // The refused path is repeated in full at the end of the message.
            EXPECT_EQ(std::string(e.what()), "Downloads are not supported; use a local file path: " + path);
        }
    }
}

TEST(SpeechErrors, FixedTexts) {
    // The complete texts are compared, prefix and detail together, so any change of wording shows
    // up here.
    EXPECT_STREQ(model_file_read_error("No such file or directory (os error 2)").what(),
                 "Failed to read model file: No such file or directory (os error 2)");
    EXPECT_STREQ(unigram_model_error("x").what(), "Failed to create unigram model: x");
    EXPECT_STREQ(tokenizer_load_error("y").what(), "Failed to load tokenizer from file: y");
    EXPECT_STREQ(encode_text_error("z").what(), "Failed to encode text: z");
    // The same wording that require_local_path gives for a refused path.
    EXPECT_STREQ(download_refused_error("hf://a").what(), "Downloads are not supported; use a local file path: hf://a");
    EXPECT_STREQ(audio_decoder_stopped_error().what(), "The audio decoder stopped unexpectedly");
    EXPECT_EQ(kNoAudioGeneratedText, "No audio generated");
    EXPECT_EQ(kWeightsPathMissingText, "weights_path not specified in config");
}

}  // namespace
}  // namespace orvik::speech
