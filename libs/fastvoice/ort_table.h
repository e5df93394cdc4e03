#pragma once
// The few ONNX Runtime C functions the fast voice engine calls, declared by
// hand: the runtime ships no headers we use. Every function is reached
// through the runtime's function table (an array of function pointers) by
// its fixed slot; the slots of a table version never move in later runtime
// versions, because the table only grows at its end.
#include <cstddef>
#include <cstdint>

namespace morvane_vits::ort {

struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct MemoryInfo;
struct Value;
struct TensorTypeAndShapeInfo;
struct RunOptions;

// The entry point's answer: GetApi(version) and the version text.
struct ApiBase {
    const void* const* (*get_api)(std::uint32_t version);
    const char* (*get_version_string)();
};
static_assert(sizeof(ApiBase) == 16, "the runtime's base table is two pointers");

// The table version asked for, and the only runtime release this engine was
// checked against.
inline constexpr std::uint32_t kApiVersion = 17;
inline constexpr const char* kRuntimeVersion = "1.28.2";

enum LoggingLevel : int { kLoggingError = 3 };
enum GraphOptimizationLevel : int { kEnableAll = 99 };
enum AllocatorType : int { kArenaAllocator = 1 };
enum MemType : int { kMemTypeDefault = 0 };
enum ElementType : int { kFloat = 1, kInt64 = 7 };

// Slot numbers in the table.
enum Slot : std::size_t {
    kGetErrorCode = 1,
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kCreateSession = 7,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSetSessionGraphOptimizationLevel = 23,
    kSetIntraOpNumThreads = 24,
    kSessionGetInputCount = 30,
    kCreateTensorWithDataAsOrtValue = 49,
    kGetTensorMutableData = 51,
    kGetTensorElementType = 60,
    kGetTensorShapeElementCount = 64,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
};

// The signature of each slot.
using GetErrorCodeFn = int (*)(const Status*);
using GetErrorMessageFn = const char* (*)(const Status*);
using CreateEnvFn = Status* (*)(int level, const char* log_id, Env** out);
using CreateSessionFn = Status* (*)(const Env*, const char* model_path, const SessionOptions*, Session** out);
using RunFn = Status* (*)(Session*, const RunOptions*, const char* const* input_names, const Value* const* inputs,
                          std::size_t input_count, const char* const* output_names, std::size_t output_count,
                          Value** outputs);
using CreateSessionOptionsFn = Status* (*)(SessionOptions** out);
using SetGraphOptimizationLevelFn = Status* (*)(SessionOptions*, int level);
using SetIntraOpNumThreadsFn = Status* (*)(SessionOptions*, int threads);
using SessionGetInputCountFn = Status* (*)(const Session*, std::size_t* out);
using CreateTensorWithDataFn = Status* (*)(const MemoryInfo*, void* data, std::size_t byte_length,
                                           const std::int64_t* shape, std::size_t shape_length, int element_type,
                                           Value** out);
using GetTensorMutableDataFn = Status* (*)(Value*, void** out);
using GetTensorElementTypeFn = Status* (*)(const TensorTypeAndShapeInfo*, int* out);
using GetTensorShapeElementCountFn = Status* (*)(const TensorTypeAndShapeInfo*, std::size_t* out);
using GetTensorTypeAndShapeFn = Status* (*)(const Value*, TensorTypeAndShapeInfo** out);
using CreateCpuMemoryInfoFn = Status* (*)(int allocator_type, int mem_type, MemoryInfo** out);
using ReleaseEnvFn = void (*)(Env*);
using ReleaseStatusFn = void (*)(Status*);
using ReleaseMemoryInfoFn = void (*)(MemoryInfo*);
using ReleaseSessionFn = void (*)(Session*);
using ReleaseValueFn = void (*)(Value*);
using ReleaseTensorTypeAndShapeInfoFn = void (*)(TensorTypeAndShapeInfo*);
using ReleaseSessionOptionsFn = void (*)(SessionOptions*);

}  // namespace morvane_vits::ort

// The runtime's one exported entry point.
extern "C" const morvane_vits::ort::ApiBase* OrtGetApiBase();
