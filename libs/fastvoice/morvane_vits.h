#ifndef MORVANE_VITS_H
#define MORVANE_VITS_H
/* The fast voice engine: runs a VITS voice model (phoneme ids in, float
 * samples out) through ONNX Runtime. Plain C values and caller-owned
 * buffers only; no failure leaves a call: a failed open gives NULL, a failed
 * run gives 0.
 *
 *     if (mv_version() != 1) refuse;
 *     MvEngine* e = mv_open(u"/voices/en_US-amy-medium.onnx", 2);
 *     int32_t got = mv_run(e, ids, n, 0.667f, 1.0f, 0.8f, 0, out, cap);
 *     // got > 0: samples written; got < 0: -got samples needed, call again
 *     mv_close(e);
 */
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MvEngine MvEngine;

#if defined(MORVANE_VITS_BUILD)
#define MORVANE_VITS_EXPORT __attribute__((visibility("default")))
#else
#define MORVANE_VITS_EXPORT
#endif

/* The interface version: always 1. */
MORVANE_VITS_EXPORT int32_t mv_version(void);
/* Loads the model at the NUL-terminated UTF-16 path with `threads`
 * intra-operation threads (2 when below 1); NULL on any failure. */
MORVANE_VITS_EXPORT MvEngine* mv_open(const char16_t* model_path, int32_t threads);
/* Runs the model on n ids; gives the samples written to out, minus the
 * samples needed when out_cap is too small (nothing is written then), or 0
 * on failure (also for a NULL engine, ids or out, n <= 0, or an output too
 * long to count in 32 bits). */
MORVANE_VITS_EXPORT int32_t mv_run(MvEngine* engine, const int64_t* ids, int32_t n, float noise_scale,
                                   float length_scale, float noise_w, int64_t sid, float* out, int32_t out_cap);
/* Frees the engine; NULL is ignored. Must not overlap another call on it. */
MORVANE_VITS_EXPORT void mv_close(MvEngine* engine);

#ifdef __cplusplus
}
#endif

#endif
