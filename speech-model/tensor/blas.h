#pragma once
// The two OpenBLAS products the kernels call, through OpenBLAS loaded on the
// first call rather than with the program. OpenBLAS starts a pool of threads
// (one per core) as soon as it is loaded, and only the natural voice ever
// multiplies matrices: loaded with the program, every start of it paid for a
// pool that idles. Once loaded, OpenBLAS is fixed to one thread and its pool
// is ended, because every product runs on its caller's thread (ops.h).
//
// A library that cannot be loaded is an orvik::Error naming it, at the first
// product.
#include <cblas.h>

namespace orvik::speech::blas {

// Loads OpenBLAS (once per process); each of the products below does too.
void load();

void sgemm(CBLAS_ORDER order, CBLAS_TRANSPOSE trans_a, CBLAS_TRANSPOSE trans_b, blasint m, blasint n, blasint k,
           float alpha, const float* a, blasint lda, const float* b, blasint ldb, float beta, float* c, blasint ldc);
void sgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, blasint m, blasint n, float alpha, const float* a, blasint lda,
           const float* x, blasint incx, float beta, float* y, blasint incy);

}  // namespace orvik::speech::blas
