/*
 * Opens both model files through the ONNX Runtime's C function table and judges the encoder's
 * custom metadata before the recogniser is created from them. check_whisper_model asks
 * OnnxRuntime::read_metadata for the keys, which opens a session per file and copies the values
 * out, then passes them to whisper_metadata_fault. The statuses that runtime calls return go
 * through Runtime::check, which turns a failure into an Error. Nothing is kept open between calls:
 * the handles are released before read_metadata returns or throws.
 */
#include "commands/dictation/whisper_model_check.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"

namespace orvik::speech {

namespace fs = std::filesystem;

namespace {

// The few ONNX Runtime C functions the check calls, declared by hand (the
// runtime ships no headers we use), by their slot in the runtime's function
// table; slots never move, the table only grows at its end.
namespace ort {

// Opaque here: only pointers to these types are passed around. Allocator is the one without a
// release call below, because the default allocator belongs to the runtime.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct Allocator;
struct ModelMetadata;

// Laid over the runtime's own struct, so the members are found by position and their order must
// not change.
struct ApiBase {
    const void* const* (*get_api)(std::uint32_t version);
    const char* (*get_version_string)();
};

// The version of the function table to ask for. A runtime too old to offer it answers null, which
// the Runtime constructor turns into an error.
constexpr std::uint32_t kApiVersion = 17;
constexpr int kLoggingError = 3;
constexpr int kGraphOptimizationDisabled = 0;

// Each value is an index into a table of pointers, so kCreateEnv reads the fourth entry. A wrong
// number still compiles, but would call another function with the wrong signature.
enum Slot : std::size_t {
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kCreateSession = 7,
    kCreateSessionOptions = 10,
    kSetSessionGraphOptimizationLevel = 23,
    kSetIntraOpNumThreads = 24,
    kAllocatorFree = 76,
    kGetAllocatorWithDefaultOptions = 78,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseSession = 95,
    kReleaseSessionOptions = 100,
    kSessionGetModelMetadata = 111,
    kModelMetadataLookupCustomMetadataMap = 116,
    kReleaseModelMetadata = 118,
};

using GetErrorMessageFn = const char* (*)(const Status*);
using CreateEnvFn = Status* (*)(int level, const char* log_id, Env** out);
using CreateSessionFn = Status* (*)(const Env*, const char* model_path, const SessionOptions*, Session** out);
using CreateSessionOptionsFn = Status* (*)(SessionOptions** out);
using SetIntFn = Status* (*)(SessionOptions*, int value);
using AllocatorFreeFn = Status* (*)(Allocator*, void* pointer);
using GetAllocatorFn = Status* (*)(Allocator** out);
using ReleaseEnvFn = void (*)(Env*);
using ReleaseStatusFn = void (*)(Status*);
using ReleaseSessionFn = void (*)(Session*);
using ReleaseSessionOptionsFn = void (*)(SessionOptions*);
using GetModelMetadataFn = Status* (*)(const Session*, ModelMetadata** out);
using LookupMetadataFn = Status* (*)(const ModelMetadata*, Allocator*, const char* key, char** value);
using ReleaseModelMetadataFn = void (*)(ModelMetadata*);

}  // namespace ort

// The list serves twice: check_whisper_model asks the runtime for these keys and
// whisper_metadata_fault tests them, so a key added here is covered by both. Its order decides
// which fault is reported first.
const char* const kNumberKeys[] = {"n_mels",    "n_text_layer", "n_text_ctx",     "n_text_state",  "n_vocab",
                                   "sot",       "eot",          "blank_id",       "translate",     "transcribe",
                                   "is_multilingual", "no_timestamps", "no_speech"};

// The items between commas, empty ones included: "a,,b" gives three.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> items;
    // The loop needs no end condition because the last item has no comma behind it and returns.
    // Empty text therefore gives one empty item.
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(',', at);
        items.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) return items;
        at = comma + 1;
    }
}

// C's atoi, which the loader reads its numbers with: leading space, a sign,
// digits; anything else ends the number (none at all gives 0).
int as_atoi(const std::string& value) { return static_cast<int>(std::strtol(value.c_str(), nullptr, 10)); }

// A comma-separated list of integers, empty items skipped; none when an item
// is not an optionally signed run of digits.
std::optional<std::size_t> integer_list_length(std::string_view value) {
    // "1,,-2" counts 2, and "1, 2" gives none because the space is not a digit. A sign with
    // nothing behind it gives none as well.
    std::size_t count = 0;
    for (std::string_view item : split_commas(value)) {
        if (item.empty()) continue;
        if (item.front() == '+' || item.front() == '-') item.remove_prefix(1);
        if (item.empty()) return std::nullopt;
        for (char c : item) {
            if (c < '0' || c > '9') return std::nullopt;
        }
        ++count;
    }
    return count;
}

// Treats a missing key and an empty value alike, as null. The pointer leads into the map and is
// good only as long as the map is.
const std::string* present(const ModelMetadata& metadata, const char* key) {
    const auto it = metadata.find(key);
    return it == metadata.end() || it->second.empty() ? nullptr : &it->second;
}

// Frees what the runtime hands over, on every way out.
class Runtime {
public:
    // A null base and a version the runtime does not offer both leave the table null, and so end
    // in the same error.
    explicit Runtime(const void* api_base) {
        const auto* base = static_cast<const ort::ApiBase*>(api_base);
        table_ = base ? base->get_api(ort::kApiVersion) : nullptr;
        if (!table_) throw Error(kFailedToCreateRecognizerText);
    }
    // The cast checks nothing: the caller must name the function type that belongs to the slot.
    template <class F>
    F fn(ort::Slot slot) const {
        return reinterpret_cast<F>(const_cast<void*>(table_[slot]));
    }
    // Throws the runtime's text for a failed call.
    void check(ort::Status* status) const {
        if (!status) return;
        const char* message = fn<ort::GetErrorMessageFn>(ort::kGetErrorMessage)(status);
        // The message is owned by the status, so it is copied before the status is released.
        std::string text = message ? utf8_lossy(message) : std::string(kFailedToCreateRecognizerText);
        fn<ort::ReleaseStatusFn>(ort::kReleaseStatus)(status);
        throw Error(text);
    }

private:
    const void* const* table_ = nullptr;
};

}  // namespace

ModelMetadata OnnxRuntime::read_metadata(const fs::path& model, const std::vector<const char*>& keys) const {
    const Runtime rt(api_base_);
    ort::Env* env = nullptr;
    ort::SessionOptions* options = nullptr;
    ort::Session* session = nullptr;
    ort::ModelMetadata* metadata = nullptr;
    ModelMetadata values;
    std::optional<Error> failure;
    // The handles are plain pointers without destructors, so an error is held in failure until
    // they have been released below, and only then thrown on.
    try {
        rt.check(rt.fn<ort::CreateEnvFn>(ort::kCreateEnv)(ort::kLoggingError, "orvik-model-check", &env));
        rt.check(rt.fn<ort::CreateSessionOptionsFn>(ort::kCreateSessionOptions)(&options));
        // Only opened to be looked at: no time on optimising, one thread.
        rt.check(rt.fn<ort::SetIntFn>(ort::kSetSessionGraphOptimizationLevel)(options, ort::kGraphOptimizationDisabled));
        rt.check(rt.fn<ort::SetIntFn>(ort::kSetIntraOpNumThreads)(options, 1));
        const std::string path = model.string();
        rt.check(rt.fn<ort::CreateSessionFn>(ort::kCreateSession)(env, path.c_str(), options, &session));
        rt.check(rt.fn<ort::GetModelMetadataFn>(ort::kSessionGetModelMetadata)(session, &metadata));
        ort::Allocator* allocator = nullptr;
        rt.check(rt.fn<ort::GetAllocatorFn>(ort::kGetAllocatorWithDefaultOptions)(&allocator));
        for (const char* key : keys) {
            char* value = nullptr;
            rt.check(rt.fn<ort::LookupMetadataFn>(ort::kModelMetadataLookupCustomMetadataMap)(metadata, allocator, key,
                                                                                               &value));
            // A key the model lacks is no failure: the lookup succeeds with a null value, and the
            // key is left out of the result.
            if (!value) continue;
            // The runtime allocated the value, so it is copied first and then given back through
            // the same allocator.
            std::string text(value);
            rt.check(rt.fn<ort::AllocatorFreeFn>(ort::kAllocatorFree)(allocator, value));
            values.emplace(key, std::move(text));
        }
    } catch (const Error& e) {
        failure = e;
    } catch (const std::bad_alloc&) {
        failure = Error(kFailedToCreateRecognizerText);
    }
    // Released in the reverse order of creation, the environment last because the session was
    // created in it. A handle that is still null was not reached before the failure.
    if (metadata) rt.fn<ort::ReleaseModelMetadataFn>(ort::kReleaseModelMetadata)(metadata);
    if (session) rt.fn<ort::ReleaseSessionFn>(ort::kReleaseSession)(session);
    if (options) rt.fn<ort::ReleaseSessionOptionsFn>(ort::kReleaseSessionOptions)(options);
    if (env) rt.fn<ort::ReleaseEnvFn>(ort::kReleaseEnv)(env);
    if (failure) throw *failure;
    return values;
}

// Gives the first fault found, worded to follow "is not a Whisper encoder:" in the message that
// check_whisper_model builds.
std::optional<std::string> whisper_metadata_fault(const ModelMetadata& metadata) {
    for (const char* key : kNumberKeys) {
        const std::string* value = present(metadata, key);
        if (!value) return fmt::format("it has no \"{}\"", key);
        // "-1" is refused here, while text without leading digits reads as 0 and passes.
        if (as_atoi(*value) < 0) return fmt::format("its \"{}\" is negative", key);
    }
    const std::string* sequence = present(metadata, "sot_sequence");
    if (!sequence) return std::string("it has no \"sot_sequence\"");
    if (!integer_list_length(*sequence)) return std::string("its \"sot_sequence\" is not a list of numbers");
    // The loop above has already returned if this key was absent, so the pointer is not null. With
    // the value 0 the language lists are not needed.
    if (as_atoi(*present(metadata, "is_multilingual")) == 0) return std::nullopt;
    const std::string* tokens = present(metadata, "all_language_tokens");
    if (!tokens) return std::string("it has no \"all_language_tokens\"");
    const auto token_count = integer_list_length(*tokens);
    if (!token_count) return std::string("its \"all_language_tokens\" is not a list of numbers");
    const std::string* codes = present(metadata, "all_language_codes");
    if (!codes) return std::string("it has no \"all_language_codes\"");
    // Empty items count among the codes but not among the tokens: the tokens "1,,2" make two, so
    // the codes "en,de" match them and "en,,de", which make three, do not.
    if (split_commas(*codes).size() != *token_count)
        return std::string("its \"all_language_tokens\" and \"all_language_codes\" differ in length");
    return std::nullopt;
}

void check_whisper_model(const OnnxRuntime& runtime, const fs::path& encoder, const fs::path& decoder) {
    std::vector<const char*> keys(std::begin(kNumberKeys), std::end(kNumberKeys));
    // whisper_metadata_fault sees only what is asked for here, so a key it tests but this list
    // lacks would be reported as missing from the model.
    keys.insert(keys.end(), {"sot_sequence", "all_language_tokens", "all_language_codes"});
    ModelMetadata metadata;
    try {
        // The encoder alone has to supply metadata; the decoder is read with an empty key list,
        // which proves only that it opens.
        metadata = runtime.read_metadata(encoder, keys);
        (void)runtime.read_metadata(decoder, {});
    } catch (const Error&) {
        // What the runtime cannot open the library refuses by itself, with
        // its own failure.
        throw Error(kFailedToCreateRecognizerText);
    }
    if (const auto fault = whisper_metadata_fault(metadata)) {
        throw Error(fmt::format("{} is not a Whisper encoder: {}", utf8_lossy(encoder.filename().string()), *fault));
    }
}

}  // namespace orvik::speech
