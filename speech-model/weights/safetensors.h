#pragma once
// The model's weights: one safetensors file, memory-mapped read-only, looked
// up by dotted names through scopes. tensor() reads every tensor as 32-bit
// floats; stored() keeps F16 and BF16 weights at their width (a view of the
// mapping, or a copy when unaligned), for the products that widen them as
// they read (tensor/tensor.h).
//
// The file is hostile input until checked. Opening checks, with overflow-safe
// arithmetic: the 8-byte header length (at most kMaxHeaderBytes and within
// the file), the header (a JSON object of tensor entries, "__metadata__"
// skipped), and for every entry its dtype, shape and data offsets (begin ≤ end
// ≤ size of the data area, end − begin = elements × dtype size). A tensor of
// dtype F32 whose data is 4-byte aligned is a view of the mapping; F16, BF16
// and unaligned F32 data are converted into a new tensor. Other dtypes are
// accepted in the file but cannot be read.
//
// Error texts (orvik::Error):
//   missing tensor:   "cannot find tensor flow_lm.bos_emb"
//   other shape:      "shape mismatch for flow_lm.bos_emb: expected [32], found [31]"
//   file problems:    "invalid safetensors file: ..." / "invalid safetensors header: ..."
//   open/map failure: the operating system's text, "No such file or directory (os error 2)"
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech-model/tensor/tensor.h"

namespace orvik::speech {

inline constexpr std::uint64_t kMaxHeaderBytes = 100'000'000;

class WeightFile : public std::enable_shared_from_this<WeightFile> {
public:
    struct Entry {
        std::string dtype;
        Shape shape;
        std::uint64_t begin = 0;  // offsets into the data area
        std::uint64_t end = 0;
    };

    // Maps and checks the file; throws the texts above.
    static std::shared_ptr<const WeightFile> open(const std::filesystem::path& path);
    ~WeightFile();
    WeightFile(const WeightFile&) = delete;
    WeightFile& operator=(const WeightFile&) = delete;

    bool contains(std::string_view name) const;
    const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }
    // The tensor under `name`, which must have exactly `shape`, in 32-bit
    // floats.
    Tensor tensor(std::string_view name, const Shape& shape) const;
    // As tensor(), but F16 and BF16 values stay 16-bit.
    Tensor stored(std::string_view name, const Shape& shape) const;
    // Hands back the resident pages that lie wholly inside a dense view of
    // this file's mapping, for a weight that was copied and is not read
    // again where it lies (a later read faults them in from the file
    // again). Nothing for a tensor that does not lie in the mapping.
    void drop_resident_pages(const Tensor& view) const;

private:
    WeightFile() = default;
    void* map_ = nullptr;
    std::size_t map_size_ = 0;
    const unsigned char* data_ = nullptr;  // start of the data area
    std::map<std::string, Entry, std::less<>> entries_;
};

// A dotted name prefix over the weights file: "flow_lm.flow_net" and the
// child "res_blocks.0" give "flow_lm.flow_net.res_blocks.0"; a read of
// "weight" there looks up "flow_lm.flow_net.res_blocks.0.weight".
class WeightScope {
public:
    WeightScope(std::shared_ptr<const WeightFile> file, std::string prefix)
        : file_(std::move(file)), prefix_(std::move(prefix)) {}

    WeightScope child(std::string_view name) const { return WeightScope(file_, join(name)); }
    // "layers.3" style children.
    WeightScope child(std::string_view name, std::size_t index) const {
        return child(std::string(name) + "." + std::to_string(index));
    }
    bool contains(std::string_view name) const { return file_->contains(join(name)); }
    Tensor tensor(std::string_view name, const Shape& shape) const { return file_->tensor(join(name), shape); }
    Tensor stored(std::string_view name, const Shape& shape) const { return file_->stored(join(name), shape); }
    const std::string& prefix() const { return prefix_; }
    const std::shared_ptr<const WeightFile>& file() const { return file_; }

private:
    std::string join(std::string_view name) const {
        return prefix_.empty() ? std::string(name) : prefix_ + "." + std::string(name);
    }
    std::shared_ptr<const WeightFile> file_;
    std::string prefix_;
};

// Writes tensors as a safetensors file of F32 (or F16 or BF16, each value
// rounded to the nearest) values; tests and benchmarks generate their
// weights with it. Names must be unique.
void write_safetensors(const std::filesystem::path& path, const std::vector<std::pair<std::string, Tensor>>& tensors,
                       DType dtype = DType::F32);

}  // namespace orvik::speech
