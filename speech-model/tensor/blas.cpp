/*
 * Forwards matrix products to OpenBLAS, which is opened at run time on first use instead of being
 * linked. Both wrappers call load before they touch the shared function table, and call_once
 * ensures that the table is filled before any thread reads it. A missing library or symbol
 * surfaces as an Error from the first product or from an explicit load.
 */
#include "speech-model/tensor/blas.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "base/error.h"

namespace orvik::speech::blas {

namespace {

// The name OpenBLAS is installed under (its soname).
constexpr const char* kLibrary = "libopenblas.so.0";

using SgemmFunction = void (*)(CBLAS_ORDER, CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, blasint, blasint, blasint, float,
                               const float*, blasint, const float*, blasint, float, float*, blasint);
using SgemvFunction = void (*)(CBLAS_ORDER, CBLAS_TRANSPOSE, blasint, blasint, float, const float*, blasint,
                               const float*, blasint, float, float*, blasint);

struct Functions {
    SgemmFunction sgemm = nullptr;
    SgemvFunction sgemv = nullptr;
};

Functions functions;

template <class F>
F symbol(void* library, const char* name) {
    void* found = ::dlsym(library, name);
    if (found == nullptr) throw Error(std::string("OpenBLAS lacks ") + name);
    // Nothing checks the cast: F has to match the C signature of the named symbol.
    return reinterpret_cast<F>(found);
}

void load_once() {
    // Kept loaded for the rest of the process.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        throw Error(std::string("OpenBLAS could not be loaded: ") + (reason ? reason : kLibrary));
    }
    Functions loaded;
    loaded.sgemm = symbol<SgemmFunction>(library, "cblas_sgemm");
    loaded.sgemv = symbol<SgemvFunction>(library, "cblas_sgemv");
    // The setting holds for the whole library instance, so each product runs on its calling
    // thread.
    symbol<void (*)(int)>(library, "openblas_set_num_threads")(1);
    // The pool started at loading has nothing to do with one thread: end it
    // (builds of OpenBLAS without it have no pool to end).
    if (void* shutdown = ::dlsym(library, "blas_thread_shutdown_")) reinterpret_cast<int (*)()>(shutdown)();
    // Published only after every required lookup has succeeded, so a failed load leaves the table
    // with null pointers, not half filled.
    functions = loaded;
}

}  // namespace

void load() {
    static std::once_flag once;
    // If load_once throws, the flag stays unset and the next call tries again.
    std::call_once(once, load_once);
}

void sgemm(CBLAS_ORDER order, CBLAS_TRANSPOSE trans_a, CBLAS_TRANSPOSE trans_b, blasint m, blasint n, blasint k,
           float alpha, const float* a, blasint lda, const float* b, blasint ldb, float beta, float* c, blasint ldc) {
    load();
    functions.sgemm(order, trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void sgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, blasint m, blasint n, float alpha, const float* a, blasint lda,
           const float* x, blasint incx, float beta, float* y, blasint incy) {
    load();
    functions.sgemv(order, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

}  // namespace orvik::speech::blas
