/*
 * Maps indexes to storage through per-dimension strides, counted in elements, so a view is a
 * copied header with another shape, stride list or start pointer over the same owner. Copies meet
 * in copy_from, which clone, contiguous and cat rely on; it chooses between a bulk move, a bulk
 * widening and the element walk of for_each_offset. A method that changes sizes has to keep
 * shape_, strides_ and numel_ in step, because the copies trust them without checking.
 */
#include "speech-model/tensor/tensor.h"

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace orvik::speech {

std::string shape_text(const Shape& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

std::int64_t shape_numel(const Shape& shape) {
    // Starts at 1, so an empty shape counts as one element, a scalar.
    std::int64_t n = 1;
    for (std::int64_t s : shape) {
        if (s < 0) throw Error(fmt::format("negative size in shape {}", shape_text(shape)));
        // Tested by division before multiplying, because signed overflow is undefined. Once n is 0
        // the later sizes cannot trip it.
        if (s != 0 && n > INT64_MAX / s) throw Error(fmt::format("shape {} is too large", shape_text(shape)));
        n *= s;
    }
    return n;
}

namespace {

Shape dense_strides(const Shape& shape) {
    Shape strides(shape.size());
    std::int64_t s = 1;
    // Goes from the last dimension to the first: [2, 3, 4] gives [12, 4, 1]. A size of 0 counts as
    // 1, so the outer strides stay nonzero: [2, 0, 4] gives [4, 4, 1].
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = s;
        s *= shape[i] == 0 ? 1 : shape[i];
    }
    return strides;
}

// Calls f(offset_in_source, dense_index) for every element, in row order.
template <typename F>
void for_each_offset(const Shape& shape, const Shape& strides, F&& f) {
    const std::size_t r = shape.size();
    std::int64_t total = 1;
    for (auto s : shape) total *= s;
    if (total == 0) return;
    if (r == 0) {
        f(0, 0);
        return;
    }
    // Innermost dimension as a run.
    std::vector<std::int64_t> idx(r, 0);
    const std::int64_t inner = shape[r - 1];
    const std::int64_t inner_stride = strides[r - 1];
    std::int64_t dense = 0;
    std::int64_t base = 0;
    // Works like an odometer over the outer dimensions, with base as the offset of the current
    // run. Shape [2, 3] with strides [1, 2], a transposed [3, 2], visits offsets 0, 2, 4, then 1,
    // 3, 5, while dense counts 0 to 5.
    while (true) {
        for (std::int64_t i = 0; i < inner; ++i) f(base + i * inner_stride, dense + i);
        dense += inner;
        int d = static_cast<int>(r) - 2;
        while (d >= 0) {
            ++idx[d];
            base += strides[d];
            if (idx[d] < shape[d]) break;
            // This dimension is used up: takes back the whole distance it moved base, then carries
            // into the next outer one.
            base -= idx[d] * strides[d];
            idx[d] = 0;
            --d;
        }
        if (d < 0) return;
    }
}

}  // namespace

Tensor::Tensor() : shape_{0}, strides_{1}, numel_(0) {}

Tensor Tensor::zeros(const Shape& shape) {
    Tensor t = uninitialized(shape);
    std::memset(t.data_, 0, static_cast<std::size_t>(t.numel_) * sizeof(float));
    return t;
}

Tensor Tensor::uninitialized(const Shape& shape) {
    Tensor t;
    t.numel_ = shape_numel(shape);
    t.shape_ = shape;
    t.strides_ = dense_strides(shape);
    // 64-byte alignment for the vector units.
    std::size_t count = static_cast<std::size_t>(t.numel_ == 0 ? 1 : t.numel_);
    // Rounded up because aligned_alloc wants a size that is a multiple of the alignment: 17 floats
    // take 68 bytes and get 128.
    std::size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
    float* p = static_cast<float*>(std::aligned_alloc(64, bytes));
    if (!p) throw Error(fmt::format("cannot allocate a tensor of shape {}", shape_text(shape)));
    t.owner_ = std::shared_ptr<const void>(p, [](const void* q) { std::free(const_cast<void*>(q)); });
    t.data_ = p;
    return t;
}

Tensor Tensor::from_values(const Shape& shape, const std::vector<float>& values) {
    Tensor t = zeros(shape);
    if (static_cast<std::int64_t>(values.size()) != t.numel_)
        throw Error(fmt::format("{} values do not fill shape {}", values.size(), shape_text(shape)));
    if (!values.empty()) std::memcpy(t.data_, values.data(), values.size() * sizeof(float));
    return t;
}

Tensor Tensor::borrow(std::shared_ptr<const void> owner, const float* data, const Shape& shape) {
    Tensor t;
    t.numel_ = shape_numel(shape);
    t.shape_ = shape;
    t.strides_ = dense_strides(shape);
    // The owner may be null, as in copy_from; the caller then has to keep the memory alive for as
    // long as the tensor or a view of it is used.
    t.owner_ = std::move(owner);
    t.data_ = const_cast<float*>(data);
    return t;
}

Tensor Tensor::borrow_16bit(std::shared_ptr<const void> owner, const std::uint16_t* data, const Shape& shape,
                            DType dtype) {
    // Marked F32, these values would pass the check in data() and be read as floats at twice their
    // width.
    if (dtype == DType::F32) throw Error("borrow_16bit: a 32-bit dtype");
    Tensor t;
    t.numel_ = shape_numel(shape);
    t.shape_ = shape;
    t.strides_ = dense_strides(shape);
    t.owner_ = std::move(owner);
    t.data_ = const_cast<std::uint16_t*>(data);
    t.dtype_ = dtype;
    return t;
}

void* Tensor::not_f32() const {
    throw Error(fmt::format("a tensor {} of 16-bit floats has no 32-bit data", shape_text(shape_)));
}

const std::uint16_t* Tensor::data_16bit() const {
    if (dtype_ == DType::F32)
        throw Error(fmt::format("a tensor {} of 32-bit floats has no 16-bit data", shape_text(shape_)));
    // Strides are not checked here, so a caller that walks the values in sequence tests
    // is_contiguous() first, as copy_from does.
    return static_cast<const std::uint16_t*>(data_);
}

int Tensor::axis(int d, const char* op) const {
    int r = rank();
    // With rank 3, -1 becomes 2 and -4 is refused; a scalar has no valid dimension.
    int a = d < 0 ? d + r : d;
    if (a < 0 || a >= r) throw Error(fmt::format("{}: dimension {} out of range for {}", op, d, shape_text(shape_)));
    return a;
}

std::int64_t Tensor::dim(int d) const { return shape_[axis(d, "dim")]; }

bool Tensor::is_contiguous() const {
    std::int64_t s = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        // The stride of a size 1 dimension is ignored, since its only index is 0 and the stride
        // never moves the offset.
        if (shape_[i] != 1 && strides_[i] != s) return false;
        s *= shape_[i];
    }
    return true;
}

float Tensor::at(std::initializer_list<std::int64_t> index) const {
    // Widens the whole tensor to read one element, which makes this costly in a loop over 16-bit
    // values.
    if (dtype_ != DType::F32) return contiguous().at(index);
    return const_cast<Tensor*>(this)->at(index);
}

float& Tensor::at(std::initializer_list<std::int64_t> index) {
    if (static_cast<int>(index.size()) != rank())
        throw Error(fmt::format("index of rank {} for {}", index.size(), shape_text(shape_)));
    std::int64_t off = 0;
    int d = 0;
    for (std::int64_t i : index) {
        if (i < 0 || i >= shape_[d]) throw Error(fmt::format("index {} out of range for {}", i, shape_text(shape_)));
        off += i * strides_[d];
        ++d;
    }
    // On a 16-bit tensor data() throws, as there is no float to refer to.
    return data()[off];
}

Tensor Tensor::narrow(int d, std::int64_t start, std::int64_t length) const {
    int a = axis(d, "narrow");
    // Compares length with what is left after start, so the sum cannot overflow in the test. With
    // size 8 and start 3, a length of 5 fits and 6 throws; start 8 is allowed with length 0.
    if (start < 0 || length < 0 || start > shape_[a] || length > shape_[a] - start)
        throw Error(fmt::format("narrow: range {}..{} outside dimension {} of size {} of {}", start, start + length, a,
                                shape_[a], shape_text(shape_)));
    Tensor t = *this;
    t.shape_[a] = length;
    t.numel_ = shape_numel(t.shape_);
    // Strides count elements but the pointer moves in bytes: start 3 at stride 4 is 48 bytes for
    // floats and 24 for 16-bit values. The strides stay those of the parent, so a narrowed inner
    // dimension leaves gaps between rows.
    if (length > 0) t.data_ = static_cast<char*>(data_) + start * strides_[a] * element_bytes();
    return t;
}

Tensor Tensor::transpose(int a, int b) const {
    int x = axis(a, "transpose"), y = axis(b, "transpose");
    Tensor t = *this;
    std::swap(t.shape_[x], t.shape_[y]);
    std::swap(t.strides_[x], t.strides_[y]);
    return t;
}

Tensor Tensor::unsqueeze(int d) const {
    int r = rank();
    // There is one more place to insert than there are dimensions, so -1 appends at the end.
    int a = d < 0 ? d + r + 1 : d;
    if (a < 0 || a > r) throw Error(fmt::format("unsqueeze: dimension {} out of range for {}", d, shape_text(shape_)));
    Tensor t = *this;
    // Gives the new dimension the stride a dense layout would have: [2, 3] with strides [3, 1]
    // becomes [2, 1, 3] with [3, 3, 1].
    std::int64_t stride = a < r ? shape_[a] * strides_[a] : 1;
    t.shape_.insert(t.shape_.begin() + a, 1);
    t.strides_.insert(t.strides_.begin() + a, stride);
    return t;
}

Tensor Tensor::squeeze(int d) const {
    int a = axis(d, "squeeze");
    if (shape_[a] != 1)
        throw Error(fmt::format("squeeze: dimension {} of {} is not of size 1", a, shape_text(shape_)));
    Tensor t = *this;
    t.shape_.erase(t.shape_.begin() + a);
    t.strides_.erase(t.strides_.begin() + a);
    return t;
}

Tensor Tensor::reshape(Shape shape) const {
    int infer = -1;
    std::int64_t known = 1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == -1) {
            if (infer >= 0) throw Error("reshape: more than one inferred size");
            infer = static_cast<int>(i);
        } else {
            if (shape[i] < 0) throw Error(fmt::format("reshape: negative size in {}", shape_text(shape)));
            known *= shape[i];
        }
    }
    if (infer >= 0) {
        // With a known product of 0 the missing size has no single answer and the division would
        // fail. Otherwise [2, 3, 4] as [6, -1] infers 24 / 6 = 4.
        if (known == 0 || numel_ % known != 0)
            throw Error(fmt::format("reshape: cannot view {} as {}", shape_text(shape_), shape_text(shape)));
        shape[infer] = numel_ / known;
    }
    if (shape_numel(shape) != numel_)
        throw Error(fmt::format("reshape: cannot view {} as {}", shape_text(shape_), shape_text(shape)));
    // A dense 16-bit tensor stays a view at its width.
    Tensor t = dtype_ != DType::F32 && is_contiguous() ? *this : contiguous();
    t.shape_ = shape;
    // Fresh dense strides are valid only because the line above made t dense; on a strided view
    // they would address the wrong elements.
    t.strides_ = dense_strides(shape);
    return t;
}

Tensor Tensor::contiguous() const {
    // Even a dense 16-bit tensor is copied here, so writes to the result do not reach the source,
    // whereas a dense 32-bit one shares its storage with the result.
    if (dtype_ != DType::F32) return clone();
    if (is_contiguous()) {
        if (!shape_.empty() && strides_ != dense_strides(shape_)) {
            // Sizes of 1 may carry any stride; normalise them.
            Tensor t = *this;
            t.strides_ = dense_strides(shape_);
            return t;
        }
        return *this;
    }
    return clone();
}

Tensor Tensor::clone() const {
    Tensor t = uninitialized(shape_);
    t.copy_from(*this);
    return t;
}

std::vector<float> Tensor::to_vector() const {
    std::vector<float> out(static_cast<std::size_t>(numel_));
    if (dtype_ != DType::F32) {
        const auto* src = static_cast<const std::uint16_t*>(data_);
        for_each_offset(shape_, strides_,
                        [&](std::int64_t off, std::int64_t i) { out[i] = widen_16bit(src[off], dtype_); });
        return out;
    }
    const auto* src = static_cast<const float*>(data_);
    for_each_offset(shape_, strides_, [&](std::int64_t off, std::int64_t i) { out[i] = src[off]; });
    return out;
}

void Tensor::copy_from(const Tensor& src) {
    if (src.shape_ != shape_)
        throw Error(fmt::format("copy: shape {} into {}", shape_text(src.shape_), shape_text(shape_)));
    if (numel_ == 0) return;
    // Handled first, because the branches below read the source as floats. The destination has to
    // be 32-bit, or data() throws.
    if (src.dtype_ != DType::F32) {
        if (is_contiguous() && src.is_contiguous()) {
            widen_16bit(src.data_16bit(), src.dtype_, data(), numel_);
            return;
        }
        std::vector<float> values = src.to_vector();
        // The borrowed tensor has no owner and is valid only while values lives, which covers this
        // nested call. Being 32-bit, it does not enter this branch again.
        copy_from(Tensor::borrow(nullptr, values.data(), shape_));
        return;
    }
    if (is_contiguous() && src.is_contiguous()) {
        // memmove, because both tensors may be overlapping views of one storage.
        std::memmove(data(), src.data_, static_cast<std::size_t>(numel_) * sizeof(float));
        return;
    }
    if (is_contiguous()) {
        float* dst = data();
        const float* s = src.data();
        for_each_offset(src.shape_, src.strides_, [&](std::int64_t off, std::int64_t i) { dst[i] = s[off]; });
        return;
    }
    // for_each_offset follows strides on one side only, so for a strided destination the source is
    // made dense first. Joining along an inner dimension in cat comes this way.
    Tensor dense = src.contiguous();
    const float* s = dense.data();
    float* dst = data();
    for_each_offset(shape_, strides_, [&](std::int64_t off, std::int64_t i) { dst[off] = s[i]; });
}

Tensor cat(const std::vector<Tensor>& parts, int d) {
    if (parts.empty()) throw Error("cat: no tensors");
    const Tensor& first = parts.front();
    int r = first.rank();
    int a = d < 0 ? d + r : d;
    if (a < 0 || a >= r) throw Error(fmt::format("cat: dimension {} out of range for {}", d, shape_text(first.shape())));
    Shape out = first.shape();
    out[a] = 0;
    for (const Tensor& p : parts) {
        // Ranks are compared before sizes, since the loop below indexes both shapes up to r.
        if (p.rank() != r) throw Error(fmt::format("cat: {} and {} differ in rank", shape_text(first.shape()), shape_text(p.shape())));
        for (int i = 0; i < r; ++i)
            if (i != a && p.shape()[i] != first.shape()[i])
                throw Error(fmt::format("cat: {} and {} differ outside dimension {}", shape_text(first.shape()),
                                        shape_text(p.shape()), a));
        out[a] += p.shape()[a];
    }
    // Needs no zeroing: the slices written below cover the joined dimension without gaps. Sizes 3
    // and 2 fill 0..2 and 3..4.
    Tensor result = Tensor::uninitialized(out);
    std::int64_t at = 0;
    for (const Tensor& p : parts) {
        std::int64_t n = p.shape()[a];
        // Goes through copy_from, so 16-bit parts come out widened and may be mixed with 32-bit
        // ones.
        if (n) result.narrow(a, at, n).copy_from(p);
        at += n;
    }
    return result;
}

}  // namespace orvik::speech
