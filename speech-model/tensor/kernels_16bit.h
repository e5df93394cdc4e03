#pragma once
// Products whose weight keeps the file's 16-bit width (f16 or bfloat16), for
// the kernels of ops.h. A vector times a weight widens each value as it is
// read (AVX2 with F16C where the processor has them, a plain loop
// elsewhere), so the weight is read once at half the bytes of 32-bit floats.
// Each output is the sum of its row alone: which rows a call gets never
// changes a result.
#include <cstdint>

#include "speech-model/tensor/tensor.h"

namespace orvik::speech {

// y[i] = Σ_j w[i, j] · x[j] (+ beta · y[i]) for i < n, w [n, k] with row
// stride ldw. With beta 0, y is only written.
void gemv_16bit(std::int64_t n, std::int64_t k, const std::uint16_t* w, std::int64_t ldw, DType dtype, const float* x,
                float* y, float beta);

// Whether the vector forms may be used where the processor has them (tests
// compare them with the plain loop); returns the previous setting.
bool allow_16bit_vector_units(bool allowed);

}  // namespace orvik::speech
