#pragma once
// The speech model's tensor: 32-bit floats with a shape and strides over
// shared storage. Views (narrow, transpose, unsqueeze, squeeze, reshape of a
// contiguous tensor) share the storage; contiguous() and clone() copy when a
// kernel needs dense rows. Storage is either owned (zeroed at creation) or
// borrowed from a memory-mapped weights file, kept alive by a shared owner.
//
// A weight borrowed from the file may keep the file's 16-bit width (f16 or
// bfloat16, dtype() says which), so that a product reads half the bytes:
// linear() and the convolutions widen such weights as they read them. Every
// other use sees 32-bit floats: contiguous(), clone() and to_vector() widen
// (exactly: every 16-bit value is a 32-bit float), and data() of a 16-bit
// tensor throws, so no kernel can read its bytes as floats by mistake.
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

// How a tensor's values are stored: 32-bit floats, IEEE half floats or
// bfloat16 (the upper half of a 32-bit float).
enum class DType : std::uint8_t { F32, F16, BF16 };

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
    // A dense view of borrowed 16-bit values (dtype F16 or BF16).
    static Tensor borrow_16bit(std::shared_ptr<const void> owner, const std::uint16_t* data, const Shape& shape,
                               DType dtype);

    int rank() const { return static_cast<int>(shape_.size()); }
    const Shape& shape() const { return shape_; }
    const Shape& strides() const { return strides_; }
    // Size of dimension d; a negative d counts from the end.
    std::int64_t dim(int d) const;
    std::int64_t numel() const { return numel_; }
    bool is_contiguous() const;
    DType dtype() const { return dtype_; }

    // The first element. Writing through data() of a borrowed (weight) tensor
    // is a programming error: the mapping is read-only. A 16-bit tensor has
    // no float data: data() throws orvik::Error.
    float* data() { return static_cast<float*>(dtype_ == DType::F32 ? data_ : not_f32()); }
    const float* data() const { return static_cast<const float*>(dtype_ == DType::F32 ? data_ : not_f32()); }
    // The first element of a 16-bit tensor (dense, as borrowed); throws for
    // a 32-bit one.
    const std::uint16_t* data_16bit() const;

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

    // This tensor itself when contiguous and of 32-bit floats, else a dense
    // copy in 32-bit floats.
    Tensor contiguous() const;
    // Always a new dense copy in 32-bit floats.
    Tensor clone() const;
    // The values in row order, as 32-bit floats.
    std::vector<float> to_vector() const;
    // Copies src (same shape, any strides, any dtype) into this tensor's
    // elements (32-bit floats).
    void copy_from(const Tensor& src);

    // True when both refer to the same storage (tests of buffer sharing).
    bool shares_storage_with(const Tensor& other) const { return owner_ == other.owner_; }

private:
    std::shared_ptr<const void> owner_;
    void* data_ = nullptr;
    Shape shape_;
    Shape strides_;
    std::int64_t numel_ = 0;
    DType dtype_ = DType::F32;

    int axis(int d, const char* op) const;
    [[noreturn]] void* not_f32() const;
    std::int64_t element_bytes() const { return dtype_ == DType::F32 ? 4 : 2; }
};

// Joins tensors along dimension d (all other sizes equal).
Tensor cat(const std::vector<Tensor>& parts, int d);

// The 32-bit float of a 16-bit value (exact), and the 16-bit value nearest
// a 32-bit float (ties to even; NaN stays NaN, out of range becomes ±∞).
float widen_16bit(std::uint16_t v, DType dtype);
std::uint16_t narrow_to_16bit(float v, DType dtype);
// Widens n dense 16-bit values into floats.
void widen_16bit(const std::uint16_t* src, DType dtype, float* dst, std::int64_t n);

}  // namespace orvik::speech
