#pragma once
// The speech model's tensor: 32-bit floats with a shape and strides over
// shared storage. Views (narrow, transpose, unsqueeze, squeeze, reshape of a
// contiguous tensor) share the storage; contiguous() and clone() copy when a
// kernel needs dense rows. Storage is either owned (zeroed at creation) or
// borrowed from a memory-mapped weights file, kept alive by a shared owner.
//
// Every failure (a shape that does not fit, an index out of range) throws
// orvik::Error with a text that names the operation and the shapes, e.g.
// "narrow: range 3..9 outside dimension 1 of size 8 of [1, 8, 4]".
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvik::speech {

using Shape = std::vector<std::int64_t>;

// "[1, 8, 4]".
std::string shape_text(const Shape& shape);
// Product of the sizes; throws when it overflows.
std::int64_t shape_numel(const Shape& shape);

class Tensor {
public:
    // An empty tensor of shape [0].
    Tensor();

    // Zeros of the given shape.
    static Tensor zeros(const Shape& shape);
    // Storage whose values are undefined until written (for outputs that a
    // kernel overwrites whole).
    static Tensor uninitialized(const Shape& shape);
    // A copy of the values, in row order, in the given shape.
    static Tensor from_values(const Shape& shape, const std::vector<float>& values);
    // A dense view of borrowed memory that `owner` keeps alive.
    static Tensor borrow(std::shared_ptr<const void> owner, const float* data, const Shape& shape);

    int rank() const { return static_cast<int>(shape_.size()); }
    const Shape& shape() const { return shape_; }
    const Shape& strides() const { return strides_; }
    // Size of dimension d; a negative d counts from the end.
    std::int64_t dim(int d) const;
    std::int64_t numel() const { return numel_; }
    bool is_contiguous() const;

    // The first element. Writing through data() of a borrowed (weight) tensor
    // is a programming error: the mapping is read-only.
    float* data() { return data_; }
    const float* data() const { return data_; }

    // Element access for tests and small loops (no bounds on speed paths).
    float at(std::initializer_list<std::int64_t> index) const;
    float& at(std::initializer_list<std::int64_t> index);

    // Views.
    Tensor narrow(int d, std::int64_t start, std::int64_t length) const;
    Tensor transpose(int a, int b) const;
    Tensor unsqueeze(int d) const;
    Tensor squeeze(int d) const;
    // A view when this tensor is contiguous, else a reshaped copy. One size
    // may be -1 (inferred).
    Tensor reshape(Shape shape) const;

    // This tensor itself when contiguous, else a dense copy.
    Tensor contiguous() const;
    // Always a new dense copy.
    Tensor clone() const;
    // The values in row order.
    std::vector<float> to_vector() const;
    // Copies src (same shape, any strides) into this tensor's elements.
    void copy_from(const Tensor& src);

    // True when both refer to the same storage (tests of buffer sharing).
    bool shares_storage_with(const Tensor& other) const { return owner_ == other.owner_; }

private:
    std::shared_ptr<const void> owner_;
    float* data_ = nullptr;
    Shape shape_;
    Shape strides_;
    std::int64_t numel_ = 0;

    int axis(int d, const char* op) const;
};

// Joins tensors along dimension d (all other sizes equal).
Tensor cat(const std::vector<Tensor>& parts, int d);

}  // namespace orvik::speech
