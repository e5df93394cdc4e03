// The fast voice engine over ONNX Runtime's function table. Every runtime
// failure becomes a RuntimeFailure that unwinds to the export, where every
// exception (memory exhaustion included) is caught: nothing leaves the
// library but NULL or 0.
#include "morvane_vits.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "ort_table.h"

namespace morvane_vits {
namespace {

// The runtime's table, asked for once when the library is loaded; null
// when the runtime is another release than the one checked, or refuses the
// table version. Every export then fails.
const void* const* load_table() noexcept {
    // Each pointer is tested before it is followed, and a null result from any step becomes the
    // null table. The function is noexcept and catches everything because it runs while the
    // library is being loaded, where no caller could handle an exception.
    try {
        const ort::ApiBase* base = OrtGetApiBase();
        if (!base || !base->get_version_string || !base->get_api) return nullptr;
        const char* version = base->get_version_string();
        if (!version || std::strcmp(version, ort::kRuntimeVersion) != 0) return nullptr;
        return base->get_api(ort::kApiVersion);
    } catch (...) {
        return nullptr;
    }
}

// Set during static initialization and constant from then on, so the exports read it without a
// lock. mv_open, mv_run and mv_close test it for null before any call through slot().
const void* const* const table = load_table();

// Turns a table entry into a callable pointer. Nothing checks that Fn is the signature belonging
// to that slot, so the two must be paired by hand at each call, and the table must not be null.
// The const_cast comes first because reinterpret_cast may not drop const.
template <class Fn>
Fn slot(ort::Slot index) {
    return reinterpret_cast<Fn>(const_cast<void*>(table[index]));
}

// A failing status of the runtime, with its message and code.
struct RuntimeFailure {
    int code;
    std::string message;
};

// Takes ownership of the status: null means success and returns at once, anything else is released
// exactly once and then thrown as a RuntimeFailure. Wrapping each runtime call in this lets the
// Owned objects of the caller clean up during unwinding.
void check(ort::Status* status) {
    if (!status) return;
    RuntimeFailure failure{0, {}};
    try {
        failure.code = slot<ort::GetErrorCodeFn>(ort::kGetErrorCode)(status);
        // The text belongs to the status, so it is copied into the failure before the status is
        // released.
        const char* message = slot<ort::GetErrorMessageFn>(ort::kGetErrorMessage)(status);
        if (message) failure.message = message;
    } catch (...) {
        // Copying the message can run out of memory; the status must still be released on that
        // path.
        slot<ort::ReleaseStatusFn>(ort::kReleaseStatus)(status);
        throw;
    }
    slot<ort::ReleaseStatusFn>(ort::kReleaseStatus)(status);
    throw failure;
}

// Owns one runtime object and releases it through its slot.
template <class T, ort::Slot release_slot>
class Owned {
public:
    Owned() = default;
    ~Owned() { reset(); }
    // A copy would release the same runtime object a second time.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    // Gives the address for a runtime call to fill in. Whatever was held is released first, so
    // using the same owner again does not leak; until the call succeeds the owner holds null and
    // its destructor does nothing.
    T** out() {
        reset();
        return &value_;
    }
    T* get() const { return value_; }
    // Hands the object to the caller, who must release it from then on; mv_open uses this to move
    // its results into the engine.
    T* release() {
        T* v = value_;
        value_ = nullptr;
        return v;
    }
    void reset() {
        if (value_) slot<void (*)(T*)>(release_slot)(value_);
        value_ = nullptr;
    }

private:
    T* value_ = nullptr;
};

using OwnedEnv = Owned<ort::Env, ort::kReleaseEnv>;
using OwnedSession = Owned<ort::Session, ort::kReleaseSession>;
using OwnedOptions = Owned<ort::SessionOptions, ort::kReleaseSessionOptions>;
using OwnedMemoryInfo = Owned<ort::MemoryInfo, ort::kReleaseMemoryInfo>;
using OwnedValue = Owned<ort::Value, ort::kReleaseValue>;
using OwnedShapeInfo = Owned<ort::TensorTypeAndShapeInfo, ort::kReleaseTensorTypeAndShapeInfo>;

// The runtime takes narrow (UTF-8) paths here: the UTF-16 path is turned
// into UTF-8, an unpaired surrogate becoming U+FFFD.
std::string utf8_path(const char16_t* path) {
    std::string out;
    // Appends one code point in one to four bytes. For example U+20AC takes the three-byte branch:
    // 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (const char16_t* p = path; *p; ++p) {
        char32_t unit = *p;
        // Reading p[1] stays within the string: *p is not the terminator, so p[1] is at worst the
        // terminating zero, which fails the range test.
        if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // The high half supplies the upper ten bits and the low half the lower ten. D83D DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment steps over the
            // low half.
            put(0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00));
            ++p;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
}

}  // namespace
}  // namespace morvane_vits

// The engine: its own environment and session; true multi_speaker when the
// model takes a speaker id (more than the three inputs every voice takes).
struct MvEngine {
    // Both pointers are owned by the engine and are non-null in one returned by mv_open; mv_close
    // releases them.
    morvane_vits::ort::Env* env = nullptr;
    morvane_vits::ort::Session* session = nullptr;
    bool multi_speaker = false;
};

using namespace morvane_vits;

extern "C" int32_t mv_version(void) { return 1; }

extern "C" MvEngine* mv_open(const char16_t* model_path, int32_t threads) {
    if (!table || !model_path) return nullptr;
    try {
        // The environment is declared before the session, so on a failure the session is destroyed
        // first, while its environment still exists.
        OwnedEnv env;
        check(slot<ort::CreateEnvFn>(ort::kCreateEnv)(ort::kLoggingError, "morvane_vits", env.out()));
        OwnedOptions options;
        check(slot<ort::CreateSessionOptionsFn>(ort::kCreateSessionOptions)(options.out()));
        check(slot<ort::SetIntraOpNumThreadsFn>(ort::kSetIntraOpNumThreads)(options.get(), threads >= 1 ? threads : 2));
        check(slot<ort::SetGraphOptimizationLevelFn>(ort::kSetSessionGraphOptimizationLevel)(options.get(),
                                                                                              ort::kEnableAll));
        OwnedSession session;
        const std::string path = utf8_path(model_path);
        check(slot<ort::CreateSessionFn>(ort::kCreateSession)(env.get(), path.c_str(), options.get(), session.out()));
        std::size_t inputs = 0;
        check(slot<ort::SessionGetInputCountFn>(ort::kSessionGetInputCount)(session.get(), &inputs));
        // The allocation comes before the two release() calls: if it throws, the owners still hold
        // the session and the environment and free them. Nothing after it can throw.
        auto* engine = new MvEngine;
        engine->multi_speaker = inputs >= 4;
        engine->session = session.release();
        engine->env = env.release();
        return engine;
    } catch (...) {
        return nullptr;
    }
}

extern "C" int32_t mv_run(MvEngine* engine, const int64_t* ids, int32_t n, float noise_scale, float length_scale,
                          float noise_w, int64_t sid, float* out, int32_t out_cap) {
    if (!table || !engine || !ids || !out || n <= 0) return 0;
    try {
        OwnedMemoryInfo memory;
        check(slot<ort::CreateCpuMemoryInfoFn>(ort::kCreateCpuMemoryInfo)(ort::kArenaAllocator, ort::kMemTypeDefault,
                                                                          memory.out()));
        // Wraps a caller's buffer as a tensor without copying it. bytes must match the shape and
        // the element type: 50 ids have shape {1, 50} and take 400 bytes.
        auto tensor = [&memory](OwnedValue& value, void* data, std::size_t bytes, const int64_t* shape,
                                std::size_t rank, int type) {
            check(slot<ort::CreateTensorWithDataFn>(ort::kCreateTensorWithDataAsOrtValue)(memory.get(), data, bytes,
                                                                                          shape, rank, type,
                                                                                          value.out()));
        };
        // The tensors only borrow these buffers; the runtime never writes
        // to an input.
        int64_t input_length = n;
        float scales[3] = {noise_scale, length_scale, noise_w};
        int64_t speaker = sid;
        const int64_t input_shape[2] = {1, n};
        const int64_t one[1] = {1};
        const int64_t three[1] = {3};
        // Declared after the buffers they point into, so they are destroyed before them on every
        // way out.
        OwnedValue input, lengths, scale_values, speaker_value;
        tensor(input, const_cast<int64_t*>(ids), static_cast<std::size_t>(n) * sizeof(int64_t), input_shape, 2,
               ort::kInt64);
        tensor(lengths, &input_length, sizeof input_length, one, 1, ort::kInt64);
        tensor(scale_values, scales, sizeof scales, three, 1, ort::kFloat);
        // Names and values are matched by index. The fourth pair is passed only when count is 4,
        // since a model with three inputs has no "sid" to bind.
        const char* names[4] = {"input", "input_lengths", "scales", "sid"};
        const ort::Value* values[4] = {input.get(), lengths.get(), scale_values.get(), nullptr};
        std::size_t count = 3;
        if (engine->multi_speaker) {
            tensor(speaker_value, &speaker, sizeof speaker, one, 1, ort::kInt64);
            values[3] = speaker_value.get();
            count = 4;
        }
        const char* output_names[1] = {"output"};
        OwnedValue output;
        // The output owner passes in a null value, which asks the runtime to allocate the result
        // itself; its length is not known before the run.
        check(slot<ort::RunFn>(ort::kRun)(engine->session, nullptr, names, values, count, output_names, 1,
                                          output.out()));
        void* data = nullptr;
        // The pointer leads into storage owned by output, which therefore has to stay alive until
        // the memcpy below.
        check(slot<ort::GetTensorMutableDataFn>(ort::kGetTensorMutableData)(output.get(), &data));
        OwnedShapeInfo shape;
        check(slot<ort::GetTensorTypeAndShapeFn>(ort::kGetTensorTypeAndShape)(output.get(), shape.out()));
        int element_type = 0;
        check(slot<ort::GetTensorElementTypeFn>(ort::kGetTensorElementType)(shape.get(), &element_type));
        // The copy below counts in units of float, so another element type cannot be passed on.
        if (element_type != ort::kFloat) return 0;
        std::size_t samples = 0;
        check(slot<ort::GetTensorShapeElementCountFn>(ort::kGetTensorShapeElementCount)(shape.get(), &samples));
        // A count that a negative 32-bit answer cannot carry is a failure,
        // never a wrapped number.
        if (samples == 0 || !data ||
            samples > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
            return 0;
        }
        // A negative capacity is tested before the cast, which would turn it into a huge size.
        // With 48000 samples and room for 20000 the answer is -48000. The result is not kept, so
        // calling again runs the model again.
        if (out_cap < 0 || samples > static_cast<std::size_t>(out_cap)) return -static_cast<int32_t>(samples);
        std::memcpy(out, data, samples * sizeof(float));
        return static_cast<int32_t>(samples);
    } catch (...) {
        return 0;
    }
}

extern "C" void mv_close(MvEngine* engine) {
    if (!engine) return;
    if (table) {
        // The session goes before the environment it was created in.
        slot<ort::ReleaseSessionFn>(ort::kReleaseSession)(engine->session);
        slot<ort::ReleaseEnvFn>(ort::kReleaseEnv)(engine->env);
    }
    delete engine;
}
