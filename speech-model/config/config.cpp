/*
 * Turns a YAML configuration text into a Config, and writes a Config back out as YAML. A template
 * with two path placeholders is first filled with escaped paths. parse_config_yaml then checks
 * that the text holds exactly one document and hands its root to read_config, which descends
 * through nested field tables, each run by read_record. Scalars are typed here from their tag and
 * text, not by yaml-cpp's conversions, so the wording of type errors is decided in this code. The
 * last functions derive values from a parsed configuration for the audio codec and refuse remote
 * paths.
 */
#include "speech-model/config/config.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "speech-model/models/errors.h"

namespace orvik::speech {

namespace {

// Keys that no field table below names, such as default_temperature, replace_characters,
// insert_bos_before_voice and inner_dim, are skipped by read_record. The codec transformer has no
// max_period here, so that field keeps its struct default. The placeholders stand inside double
// quotes, which is why fill_config_paths must escape what it puts there.
constexpr char kBuiltInText[] =
    "# The natural voice's model: the flow language model and the audio codec.\r\n"
    "# The loader fills in the two file paths; nothing here is read from disk.\r\n"
    "weights_path: \"@WEIGHTS@\"\r\n"
    "# weights_path_without_voice_cloning: (not used)\r\n"
    "default_temperature: 0.3\r\n"
    "replace_characters:\r\n"
    "  '’': \"'\"\r\n"
    "  '‘': \"'\"\r\n"
    "\r\n"
    "flow_lm:\r\n"
    "  insert_bos_before_voice: true\r\n"
    "  dtype: float32\r\n"
    "  flow:\r\n"
    "    depth: 6\r\n"
    "    dim: 512\r\n"
    "  transformer:\r\n"
    "    d_model: 1024\r\n"
    "    hidden_scale: 4\r\n"
    "    max_period: 10000\r\n"
    "    num_heads: 16\r\n"
    "    num_layers: 6\r\n"
    "  lookup_table:\r\n"
    "    dim: 1024\r\n"
    "    n_bins: 4000\r\n"
    "    tokenizer: tokenizers\r\n"
    "    tokenizer_path: \"@TOKENIZER@\"\r\n"
    "  # weights_path: (the one weights file above holds the flow_lm tensors)\r\n"
    "\r\n"
    "codec:\r\n"
    "  dtype: float32\r\n"
    "  sample_rate: 24000\r\n"
    "  inner_dim: 32\r\n"
    "  outer_dim: 512\r\n"
    "  channels: 1\r\n"
    "  frame_rate: 12.5\r\n"
    "  seanet:\r\n"
    "    dimension: 512\r\n"
    "    channels: 1\r\n"
    "    n_filters: 64\r\n"
    "    n_residual_layers: 1\r\n"
    "    ratios:\r\n"
    "    - 6\r\n"
    "    - 5\r\n"
    "    - 4\r\n"
    "    kernel_size: 7\r\n"
    "    residual_kernel_size: 3\r\n"
    "    last_kernel_size: 3\r\n"
    "    dilation_base: 2\r\n"
    "    pad_mode: constant\r\n"
    "    compress: 2\r\n"
    "  transformer:\r\n"
    "    d_model: 512\r\n"
    "    num_heads: 8\r\n"
    "    num_layers: 2\r\n"
    "    layer_scale: 0.01\r\n"
    "    context: 250\r\n"
    "    dim_feedforward: 2048\r\n"
    "    input_dimension: 512\r\n"
    "    output_dimensions:\r\n"
    "    - 512\r\n"
    "  quantizer:\r\n"
    "    dimension: 32\r\n"
    "    output_dimension: 512\r\n"
    "  # weights_path: (the one weights file above holds the codec tensors)\r\n";

}  // namespace

// The length is given explicitly, less one for the terminating NUL that sizeof counts.
const std::string_view DEFAULT_CONFIG_YAML(kBuiltInText, sizeof kBuiltInText - 1);

namespace {

// ---- scalar forms -------------------------------------------------------

bool is_plain(const YAML::Node& node) { return node.Tag() == "?"; }

// Empty text is not a number, so a lone sign or a missing digit run is refused by callers without
// a check of their own. The cast to unsigned char is needed because isxdigit is undefined for
// negative char values.
bool all_digits(std::string_view s, int base) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = base == 16   ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                        : base == 8  ? c >= '0' && c <= '7'
                        : base == 2  ? c == '0' || c == '1'
                                     : c >= '0' && c <= '9';
        if (!ok) return false;
    }
    return true;
}

// too_large is kept apart from none so that read_u64 can report a range error instead of a type
// error, and parse_number can still take a long decimal as a double.
enum class IntForm { none, value, too_large };

// A YAML integer without its sign: decimal, or "0x", "0o", "0b" digits.
IntForm parse_magnitude(std::string_view s, std::uint64_t& value) {
    int base = 10;
    // The size test leaves a bare "0x" as a decimal candidate, which then fails on the 'x'. A
    // leading zero alone changes nothing: "010" is ten, while "0x1F" drops its prefix and gives
    // 31.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
        s.remove_prefix(2);
    }
    // Checking each digit first means from_chars sees no sign or trailing text, so what is left to
    // go wrong is the 64-bit range. In that case from_chars leaves value unchanged.
    if (!all_digits(s, base)) return IntForm::none;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec == std::errc::result_out_of_range) return IntForm::too_large;
    return end == s.data() + s.size() ? IntForm::value : IntForm::none;
}

// magnitude has a meaning only when form is value. The sign is held apart so that the whole
// unsigned 64-bit range fits, and messages can print a negative number.
struct Integer {
    bool negative = false;
    IntForm form = IntForm::none;
    std::uint64_t magnitude = 0;
};

// At most one sign is removed: "-5" gives negative with magnitude 5, while "--5" leaves "-5",
// which fails the digit check and yields none.
Integer parse_integer(std::string_view s) {
    Integer i;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        i.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    i.form = parse_magnitude(s, i.magnitude);
    return i;
}

// A YAML float (decimal with optional fraction and exponent, .inf, .nan) or
// integer, as a double; none for other texts.
std::optional<double> parse_number(std::string_view s) {
    // Integers go first because the float grammar further down knows no prefixes: "0x10" becomes
    // 16.0 here. Magnitudes above 2^53 may be rounded by the conversion to double.
    if (Integer i = parse_integer(s); i.form != IntForm::none) {
        if (i.form == IntForm::too_large) {
            // Decimal digits past the 64-bit range are still a number.
            std::string_view digits = s.substr(s[0] == '+' || s[0] == '-' ? 1 : 0);
            // A prefixed integer past 64 bits ends here as no number. A plain decimal one, such as
            // 18446744073709551616, goes on to the float path.
            if (!all_digits(digits, 10)) return std::nullopt;
        } else {
            const double m = static_cast<double>(i.magnitude);
            return i.negative ? -m : m;
        }
    }
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Infinity takes an optional sign because the comparison uses body, from which the sign was
    // removed.
    if (body == ".inf" || body == ".Inf" || body == ".INF")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // This compares s, sign included, so "-.nan" does not match; it then fails below for lack of a
    // mantissa digit.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    // [0-9]* ('.' [0-9]*)? ([eE] [-+]? [0-9]+)? with at least one mantissa digit.
    std::size_t p = 0, mantissa_digits = 0;
    while (p < body.size() && std::isdigit(static_cast<unsigned char>(body[p]))) ++p, ++mantissa_digits;
    if (p < body.size() && body[p] == '.') {
        ++p;
        while (p < body.size() && std::isdigit(static_cast<unsigned char>(body[p]))) ++p, ++mantissa_digits;
    }
    // Digits on either side of the point are enough: "1." and ".5" pass, "." does not.
    if (mantissa_digits == 0) return std::nullopt;
    if (p < body.size() && (body[p] == 'e' || body[p] == 'E')) {
        ++p;
        if (p < body.size() && (body[p] == '+' || body[p] == '-')) ++p;
        std::size_t exp_digits = 0;
        while (p < body.size() && std::isdigit(static_cast<unsigned char>(body[p]))) ++p, ++exp_digits;
        // An exponent mark must be followed by a digit, so "1e" and "1e+" are not numbers.
        if (exp_digits == 0) return std::nullopt;
    }
    if (p != body.size()) return std::nullopt;
    double v = 0;
    // The text without its sign is parsed because from_chars accepts no leading '+'; the sign is
    // put back on return.
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (end != body.data() + body.size() && ec != std::errc::result_out_of_range) return std::nullopt;
    // from_chars leaves v unchanged when out of range, so strtod supplies the limit value: "1e999"
    // becomes infinity.
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as a YAML reader would.
        v = std::strtod(std::string(body).c_str(), nullptr);
    }
    return negative ? -v : v;
}

// Only these six spellings count as booleans; "yes" and "on" are ordinary strings.
bool is_bool_text(std::string_view s) {
    return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}

// What a value is, in the words of "invalid type: ..." messages.
std::string describe(const YAML::Node& node) {
    // An empty or null value is called "unit value", the same as an undefined node.
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return "unit value";
    case YAML::NodeType::Sequence:
        return "sequence";
    case YAML::NodeType::Map:
        return "map";
    case YAML::NodeType::Scalar:
        break;
    }
    const std::string& s = node.Scalar();
    // yaml-cpp tags an unquoted scalar "?" and a quoted one "!". A quoted "12" is therefore
    // described as a string, and the guesses at boolean, integer and float apply to plain text
    // alone. Their order matters, since parse_number would also accept an integer.
    if (is_plain(node)) {
        if (is_bool_text(s)) return fmt::format("boolean `{}`", s == "true" || s == "True" || s == "TRUE");
        if (Integer i = parse_integer(s); i.form == IntForm::value)
            return i.negative ? fmt::format("integer `-{}`", i.magnitude) : fmt::format("integer `{}`", i.magnitude);
        if (auto v = parse_number(s)) {
            std::string f = fmt::format("{}", *v);
            // A whole number may be formatted without a point. Adding ".0" keeps plain 1e3 shown
            // as 1000.0, distinct from an integer; the letters searched for leave exponents, inf
            // and nan as they are.
            if (f.find_first_of(".eEin") == std::string::npos) f += ".0";
            return fmt::format("floating point `{}`", f);
        }
    }
    return fmt::format("string \"{}\"", s);
}

// Being noreturn, it can end the read functions below without a return statement after it.
[[noreturn]] void invalid_type(const YAML::Node& node, std::string_view expected) {
    throw Error(fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

// Takes only unquoted integers: 4000 passes, while "4000" in quotes and 4000.0 are type errors.
std::uint64_t read_u64(const YAML::Node& node) {
    if (node.IsScalar() && is_plain(node)) {
        Integer i = parse_integer(node.Scalar());
        if (i.form == IntForm::value) {
            // "-0" is accepted as zero; any other negative integer is a value error rather than a
            // type error.
            if (!i.negative || i.magnitude == 0) return i.magnitude;
            throw Error(fmt::format("invalid value: integer `-{}`, expected u64", i.magnitude));
        }
        // The message quotes the source text because the number did not fit in magnitude.
        if (i.form == IntForm::too_large)
            throw Error(fmt::format("invalid value: integer `{}`, expected u64", node.Scalar()));
    }
    invalid_type(node, "u64");
}

// Integers are accepted too, so frame_rate may be written 12 as well as 12.5. Quoted numbers are
// refused.
double read_f64(const YAML::Node& node) {
    if (node.IsScalar() && is_plain(node) && !is_bool_text(node.Scalar())) {
        if (auto v = parse_number(node.Scalar())) return *v;
    }
    invalid_type(node, "f64");
}

// Any scalar is taken as its source text, quoted or not, so a plain 32 gives "32". A null value is
// not a scalar and is refused.
std::string read_text(const YAML::Node& node) {
    if (node.IsScalar()) return node.Scalar();
    invalid_type(node, "a string");
}

// An explicit null counts the same as leaving the key out.
std::optional<std::string> read_optional_text(const YAML::Node& node) {
    if (node.IsNull()) return std::nullopt;
    return read_text(node);
}

// A null value gives an empty list, although the key itself must still be present. One bad item
// fails the whole list with the item's own error.
std::vector<std::uint64_t> read_list(const YAML::Node& node) {
    if (node.IsNull()) return {};
    if (!node.IsSequence()) invalid_type(node, "a sequence");
    std::vector<std::uint64_t> list;
    for (const YAML::Node& item : node) list.push_back(read_u64(item));
    return list;
}

// ---- records ------------------------------------------------------------

template <class T>
struct Field {
    // One row of a record's table: the key to match, whether its absence is an error, and a
    // function that converts the value and stores it in the record being built.
    const char* key;
    bool required;
    std::function<void(const YAML::Node&, T&)> read;
};

// Declared ahead because the readers below call it, and its body comes after them.
template <class T>
T read_record(const YAML::Node& node, std::string_view description, const std::vector<Field<T>>& fields);

// These helpers build table rows from a member pointer. The lambda captures that pointer by value,
// so the row stays valid after the helper returns.
template <class T, class M>
Field<T> u64(const char* key, M T::*member) {
    return {key, true, [member](const YAML::Node& n, T& r) { r.*member = read_u64(n); }};
}
// A field passed with required = false keeps its struct default when the key is absent; the codec
// transformer's max_period is the one that uses this.
template <class T, class M>
Field<T> f64(const char* key, M T::*member, bool required = true) {
    return {key, required, [member](const YAML::Node& n, T& r) { r.*member = read_f64(n); }};
}
template <class T, class M>
Field<T> text(const char* key, M T::*member) {
    return {key, true, [member](const YAML::Node& n, T& r) { r.*member = read_text(n); }};
}
template <class T, class M>
Field<T> optional_text(const char* key, M T::*member) {
    return {key, false, [member](const YAML::Node& n, T& r) { r.*member = read_optional_text(n); }};
}
template <class T, class M>
Field<T> list(const char* key, M T::*member) {
    return {key, true, [member](const YAML::Node& n, T& r) { r.*member = read_list(n); }};
}

// The description string appears only in the error for a value that is not a map. The order of the
// rows decides which missing field is reported first: an empty flow section names `dim`, not
// `depth`.
FlowConfig read_flow(const YAML::Node& n) {
    return read_record<FlowConfig>(n, "struct FlowConfig",
                                   {u64("dim", &FlowConfig::dim), u64("depth", &FlowConfig::depth)});
}

FlowLMTransformerConfig read_flow_transformer(const YAML::Node& n) {
    using C = FlowLMTransformerConfig;
    return read_record<C>(n, "struct FlowLMTransformerConfig",
                          {u64("hidden_scale", &C::hidden_scale), u64("max_period", &C::max_period),
                           u64("d_model", &C::d_model), u64("num_heads", &C::num_heads),
                           u64("num_layers", &C::num_layers)});
}

LookupTableConfig read_lookup_table(const YAML::Node& n) {
    using C = LookupTableConfig;
    return read_record<C>(n, "struct LookupTableConfig",
                          {u64("dim", &C::dim), u64("n_bins", &C::n_bins), text("tokenizer", &C::tokenizer),
                           text("tokenizer_path", &C::tokenizer_path)});
}

FlowLMConfig read_flow_lm(const YAML::Node& n) {
    using C = FlowLMConfig;
    // Rows for nested sections call the reader of that section, so an error deep inside stops the
    // whole read.
    return read_record<C>(
        n, "struct FlowLMConfig",
        {text("dtype", &C::dtype), {"flow", true, [](const YAML::Node& v, C& r) { r.flow = read_flow(v); }},
         {"transformer", true, [](const YAML::Node& v, C& r) { r.transformer = read_flow_transformer(v); }},
         {"lookup_table", true, [](const YAML::Node& v, C& r) { r.lookup_table = read_lookup_table(v); }},
         optional_text("weights_path", &C::weights_path)});
}

CodecSEANetConfig read_seanet(const YAML::Node& n) {
    using C = CodecSEANetConfig;
    // The unsigned values are stored as written; seanet_config later checks their range and makes
    // them signed.
    return read_record<C>(n, "struct SEANetConfig",
                          {u64("dimension", &C::dimension), u64("channels", &C::channels),
                           u64("n_filters", &C::n_filters), u64("n_residual_layers", &C::n_residual_layers),
                           list("ratios", &C::ratios), u64("kernel_size", &C::kernel_size),
                           u64("residual_kernel_size", &C::residual_kernel_size),
                           u64("last_kernel_size", &C::last_kernel_size), u64("dilation_base", &C::dilation_base),
                           text("pad_mode", &C::pad_mode), u64("compress", &C::compress)});
}

CodecTransformerConfig read_codec_transformer(const YAML::Node& n) {
    using C = CodecTransformerConfig;
    return read_record<C>(n, "struct CodecTransformerConfig",
                          {u64("d_model", &C::d_model), u64("input_dimension", &C::input_dimension),
                           list("output_dimensions", &C::output_dimensions), u64("num_heads", &C::num_heads),
                           u64("num_layers", &C::num_layers), f64("layer_scale", &C::layer_scale),
                           u64("context", &C::context), f64("max_period", &C::max_period, false),
                           u64("dim_feedforward", &C::dim_feedforward)});
}

QuantizerConfig read_quantizer(const YAML::Node& n) {
    using C = QuantizerConfig;
    return read_record<C>(n, "struct QuantizerConfig",
                          {u64("dimension", &C::dimension), u64("output_dimension", &C::output_dimension)});
}

CodecConfig read_codec(const YAML::Node& n) {
    using C = CodecConfig;
    return read_record<C>(
        n, "struct CodecConfig",
        {text("dtype", &C::dtype), u64("sample_rate", &C::sample_rate), u64("channels", &C::channels),
         f64("frame_rate", &C::frame_rate),
         {"seanet", true, [](const YAML::Node& v, C& r) { r.seanet = read_seanet(v); }},
         {"transformer", true, [](const YAML::Node& v, C& r) { r.transformer = read_codec_transformer(v); }},
         {"quantizer", true, [](const YAML::Node& v, C& r) { r.quantizer = read_quantizer(v); }},
         optional_text("weights_path", &C::weights_path)});
}

Config read_config(const YAML::Node& n) {
    return read_record<Config>(
        n, "struct Config",
        {{"flow_lm", true, [](const YAML::Node& v, Config& r) { r.flow_lm = read_flow_lm(v); }},
         {"codec", true, [](const YAML::Node& v, Config& r) { r.codec = read_codec(v); }},
         optional_text("weights_path", &Config::weights_path),
         optional_text("weights_path_without_voice_cloning", &Config::weights_path_without_voice_cloning)});
}

template <class T>
T read_record(const YAML::Node& node, std::string_view description, const std::vector<Field<T>>& fields) {
    // Value-initialised, so optional fields that are absent hold their struct defaults. seen runs
    // parallel to fields, index by index.
    T record{};
    std::vector<bool> seen(fields.size(), false);
    if (node.IsMap()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            // A copy: the iterator's element is a temporary, and a reference
            // to its key would outlive it.
            const YAML::Node key = it->first;
            if (!key.IsScalar()) invalid_type(key, "field identifier");
            const std::string& name = key.Scalar();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // A key that matches no row runs off the end of this loop and is ignored, value
                // and all.
                if (name != fields[i].key) continue;
                // Repeats are caught for known keys only; a repeated unknown key passes unnoticed.
                if (seen[i]) throw Error(fmt::format("duplicate field `{}`", name));
                seen[i] = true;
                fields[i].read(it->second, record);
                break;
            }
        }
    } else if (!node.IsNull()) {
        invalid_type(node, description);
    }
    // A null section skips the map branch and arrives here with nothing seen, so "flow:" with no
    // content reports a missing field rather than a wrong type. The message carries the bare key
    // without its section, so `dim` may refer to either flow or lookup_table.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i]) throw Error(fmt::format("missing field `{}`", fields[i].key));
    return record;
}

// ---- writing ------------------------------------------------------------

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    // Searching resumes after the inserted text, so a replacement that contains `from` is not
    // expanded again. `from` must not be empty, or the search would match forever.
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Builds block-style YAML one line at a time. The caller gives the depth of each line, and nesting
// exists only through that indentation, so a wrong depth moves a key into another section.
class Writer {
public:
    void section(int depth, std::string_view key) { line(depth, fmt::format("{}:", key)); }
    void u64(int depth, std::string_view key, std::uint64_t v) { line(depth, fmt::format("{}: {}", key, v)); }
    // Infinity and NaN use the YAML spellings that parse_number reads back. A whole value may be
    // written without a point, which read_f64 accepts.
    void f64(int depth, std::string_view key, double v) {
        std::string s;
        if (std::isnan(v)) s = ".nan";
        else if (std::isinf(v)) s = v < 0 ? "-.inf" : ".inf";
        else s = fmt::format("{}", v);
        line(depth, fmt::format("{}: {}", key, s));
    }
    // Strings are always quoted, so text that looks like a number, boolean or null stays a string
    // when read again.
    void text(int depth, std::string_view key, std::string_view v) {
        line(depth, fmt::format("{}: \"{}\"", key, escape_yaml_double_quoted(v)));
    }
    void optional_text(int depth, std::string_view key, const std::optional<std::string>& v) {
        if (v) text(depth, key, *v);
    }
    void list(int depth, std::string_view key, const std::vector<std::uint64_t>& v) {
        // A bare key would read as null, so an empty list is written in flow form to remain a
        // sequence.
        if (v.empty()) {
            line(depth, fmt::format("{}: []", key));
            return;
        }
        section(depth, key);
        // Items stand at the depth of their key, which YAML allows for a sequence inside a map;
        // the built-in text does the same.
        for (std::uint64_t x : v) line(depth, fmt::format("- {}", x));
    }
    // Moves the buffer out, so it must be the last call on a writer.
    std::string take() { return std::move(out_); }

private:
    void line(int depth, std::string_view s) {
        // Two spaces per level: depth 2 gives four.
        out_.append(static_cast<std::size_t>(2 * depth), ' ');
        out_ += s;
        out_ += '\n';
    }
    std::string out_;
};

// Parser events that are only counted past.
struct IgnoredEvents : YAML::EventHandler {
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// The largest value accepted is 9223372036854775807; without the check, a larger one would turn
// negative in the cast. key serves only the message.
std::int64_t to_signed(std::uint64_t v, std::string_view key) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw Error(fmt::format("codec.seanet.{} is too large: {}", key, v));
    return static_cast<std::int64_t>(v);
}

}  // namespace

// The text is parsed twice: once to count documents with the events discarded, once to build the
// node tree. yaml-cpp's exceptions from both parsing and node access are rethrown as Error, so
// callers handle one type.
Config parse_config_yaml(std::string_view text) {
    const std::string whole(text);
    YAML::Node document;
    try {
        // The documents are counted up to two, not all loaded: for some
        // texts (a ',' after a flow collection at the top, "{0}, ") yaml-cpp
        // 0.7 reads one empty document after another without end.
        std::istringstream in(whole);
        // The parser reads from the stream while it works, so `in` must outlive it.
        YAML::Parser parser(in);
        IgnoredEvents ignored;
        std::size_t documents = 0;
        while (documents < 2 && parser.HandleNextDocument(ignored)) ++documents;
        // Empty text, or text with nothing but comments, ends here.
        if (documents == 0) throw Error("the configuration holds no YAML document");
        if (documents > 1) throw Error("the configuration holds more than one YAML document");
        // YAML::Load returns the first document only, so without the count above a second one
        // would be dropped silently.
        document = YAML::Load(whole);
    } catch (const YAML::Exception& e) {
        throw Error(e.what());
    }
    try {
        return read_config(document);
    } catch (const YAML::Exception& e) {
        throw Error(e.what());
    }
}

// Backslashes become forward slashes, so C:\models\a is written C:/models/a. Replacing single
// bytes is sound in UTF-8, where a backslash byte is never part of a longer character.
std::string config_path_text(const std::filesystem::path& path) {
    std::string text = utf8_lossy(path.native());
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// Escapes what would end a double-quoted YAML scalar, be altered by line folding, or not be
// printable. The result has no surrounding quotes; the caller or the template supplies them.
std::string escape_yaml_double_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a signed char from 0x80 up would be negative and pass the
        // control-character test below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        // Each continue belongs to the for loop, not the switch, so an escaped character is not
        // appended a second time at the bottom.
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\0': out += "\\0"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            // Handles the remaining ASCII controls and DEL: byte 0x1B becomes \x1B.
            out += fmt::format("\\x{:02X}", c);
            continue;
        }
        // C1 controls (NEL among them) as 2-byte UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F) {
                // In YAML, \x names a code point, not a byte. U+0085 is stored as C2 85 and comes
                // out as \x85, and the extra ++i skips its second byte.
                out += fmt::format("\\x{:02X}", d);
                ++i;
                continue;
            }
        }
        // U+2028, U+2029 (line and paragraph separators) and U+FEFF.
        if (i + 2 < text.size()) {
            // These characters take three bytes, so after a match i moves two further and the loop
            // adds the third step.
            const auto d = static_cast<unsigned char>(text[i + 1]);
            const auto e = static_cast<unsigned char>(text[i + 2]);
            if (c == 0xE2 && d == 0x80 && (e == 0xA8 || e == 0xA9)) {
                out += e == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                continue;
            }
            if (c == 0xEF && d == 0xBB && e == 0xBF) {
                out += "\\uFEFF";
                i += 2;
                continue;
            }
            // The noncharacters U+FFFE and U+FFFF, stored as EF BF BE and EF BF BF, lie outside
            // YAML's printable set.
            if (c == 0xEF && d == 0xBF && (e == 0xBE || e == 0xBF)) {
                out += e == 0xBE ? "\\uFFFE" : "\\uFFFF";
                i += 2;
                continue;
            }
        }
        // Everything else, other multi-byte characters included, is copied byte by byte unchanged.
        out += static_cast<char>(c);
    }
    return out;
}

std::string fill_config_paths(std::string_view config_template, const std::filesystem::path& weights_path,
                              const std::filesystem::path& tokenizer_path) {
    std::string text(config_template);
    // Every occurrence is replaced, and a template without a placeholder is left as it is.
    // Escaping is done on the finished path text, after its slashes have been converted.
    replace_all(text, "@WEIGHTS@", escape_yaml_double_quoted(config_path_text(weights_path)));
    replace_all(text, "@TOKENIZER@", escape_yaml_double_quoted(config_path_text(tokenizer_path)));
    return text;
}

std::string fill_config_paths(const std::filesystem::path& weights_path, const std::filesystem::path& tokenizer_path) {
    return fill_config_paths(DEFAULT_CONFIG_YAML, weights_path, tokenizer_path);
}

// Writes the same keys that the field tables above read, so the result can be parsed again. A new
// field has to be added in three places: the struct, its table and here. Optional paths that are
// not set are left out.
std::string config_to_yaml(const Config& c) {
    Writer w;
    w.optional_text(0, "weights_path", c.weights_path);
    w.optional_text(0, "weights_path_without_voice_cloning", c.weights_path_without_voice_cloning);
    w.section(0, "flow_lm");
    w.text(1, "dtype", c.flow_lm.dtype);
    w.section(1, "flow");
    w.u64(2, "dim", c.flow_lm.flow.dim);
    w.u64(2, "depth", c.flow_lm.flow.depth);
    const FlowLMTransformerConfig& t = c.flow_lm.transformer;
    w.section(1, "transformer");
    w.u64(2, "hidden_scale", t.hidden_scale);
    w.u64(2, "max_period", t.max_period);
    w.u64(2, "d_model", t.d_model);
    w.u64(2, "num_heads", t.num_heads);
    w.u64(2, "num_layers", t.num_layers);
    const LookupTableConfig& lt = c.flow_lm.lookup_table;
    w.section(1, "lookup_table");
    w.u64(2, "dim", lt.dim);
    w.u64(2, "n_bins", lt.n_bins);
    w.text(2, "tokenizer", lt.tokenizer);
    w.text(2, "tokenizer_path", lt.tokenizer_path);
    // Back at depth 1, so this path belongs to flow_lm and not to the lookup table just written.
    w.optional_text(1, "weights_path", c.flow_lm.weights_path);
    const CodecConfig& k = c.codec;
    w.section(0, "codec");
    w.text(1, "dtype", k.dtype);
    w.u64(1, "sample_rate", k.sample_rate);
    w.u64(1, "channels", k.channels);
    w.f64(1, "frame_rate", k.frame_rate);
    const CodecSEANetConfig& s = k.seanet;
    w.section(1, "seanet");
    w.u64(2, "dimension", s.dimension);
    w.u64(2, "channels", s.channels);
    w.u64(2, "n_filters", s.n_filters);
    w.u64(2, "n_residual_layers", s.n_residual_layers);
    w.list(2, "ratios", s.ratios);
    w.u64(2, "kernel_size", s.kernel_size);
    w.u64(2, "residual_kernel_size", s.residual_kernel_size);
    w.u64(2, "last_kernel_size", s.last_kernel_size);
    w.u64(2, "dilation_base", s.dilation_base);
    w.text(2, "pad_mode", s.pad_mode);
    w.u64(2, "compress", s.compress);
    const CodecTransformerConfig& ct = k.transformer;
    w.section(1, "transformer");
    w.u64(2, "d_model", ct.d_model);
    w.u64(2, "input_dimension", ct.input_dimension);
    w.list(2, "output_dimensions", ct.output_dimensions);
    w.u64(2, "num_heads", ct.num_heads);
    w.u64(2, "num_layers", ct.num_layers);
    w.f64(2, "layer_scale", ct.layer_scale);
    w.u64(2, "context", ct.context);
    // Written even when the value came from the struct default, so the output states it
    // explicitly.
    w.f64(2, "max_period", ct.max_period);
    w.u64(2, "dim_feedforward", ct.dim_feedforward);
    w.section(1, "quantizer");
    w.u64(2, "dimension", k.quantizer.dimension);
    w.u64(2, "output_dimension", k.quantizer.output_dimension);
    w.optional_text(1, "weights_path", k.weights_path);
    return w.take();
}

// Copies the section into the type the codec uses, throwing an error that names the key if a value
// exceeds the signed range. Zero is not rejected here.
SEANetConfig seanet_config(const CodecSEANetConfig& s) {
    SEANetConfig c;
    c.dimension = to_signed(s.dimension, "dimension");
    c.channels = to_signed(s.channels, "channels");
    c.n_filters = to_signed(s.n_filters, "n_filters");
    c.n_residual_layers = to_signed(s.n_residual_layers, "n_residual_layers");
    // Removes any ratios a fresh SEANetConfig starts with; push_back would otherwise add to them.
    c.ratios.clear();
    for (std::uint64_t r : s.ratios) c.ratios.push_back(to_signed(r, "ratios"));
    c.kernel_size = to_signed(s.kernel_size, "kernel_size");
    c.residual_kernel_size = to_signed(s.residual_kernel_size, "residual_kernel_size");
    c.last_kernel_size = to_signed(s.last_kernel_size, "last_kernel_size");
    c.dilation_base = to_signed(s.dilation_base, "dilation_base");
    c.pad_mode = s.pad_mode;
    c.compress = to_signed(s.compress, "compress");
    return c;
}

// The sample rate divided by the product of the ratios. With the built-in values, 6 * 5 * 4 = 120
// and 24000 / 120 = 200 frames a second, which is not the configured frame_rate of 12.5. An empty
// list leaves the product at 1 and returns the sample rate. Multiplying as doubles avoids integer
// wraparound.
double encoder_frame_rate(const CodecConfig& codec) {
    double product = 1;
    for (std::uint64_t r : codec.seanet.ratios) product *= static_cast<double>(r);
    return static_cast<double>(codec.sample_rate) / product;
}

// Tests only for this exact prefix at the start; any other text passes, whether or not such a file
// exists.
void require_local_path(std::string_view path_text) {
    if (path_text.starts_with("hf://")) throw download_refused_error(path_text);
}

}  // namespace orvik::speech
