/* The MP3 encoder library: five plain C functions over LAME. One encoder
 * per handle: 16-bit mono PCM in, constant-bit-rate MP3 bytes out, into
 * buffers the caller owns. Failure is reported only through the return
 * values; nothing else leaves a call.
 *
 * Calling order: ml_version once after loading; then per encoder ml_open,
 * any number of ml_encode calls, one ml_flush and ml_close exactly once.
 * Calls on one handle must not overlap; distinct handles are independent.
 */
#ifndef MORVANE_LAME_H
#define MORVANE_LAME_H

#include <stdint.h>

#if defined(MORVANE_LAME_BUILD)
#define ML_EXPORT __attribute__((visibility("default")))
#else
#define ML_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Mp3EncoderHandle Mp3EncoderHandle;

/* The interface version: always 1. */
ML_EXPORT int32_t ml_version(void);

/* A mono CBR encoder at quality 5, or NULL when LAME refuses the settings.
 * Rates above 2147483647 are clamped to it; an out_rate of 0 lets LAME
 * choose. kbps 64, 96, 128, 160, 192, 256 and 320 are used as given, every
 * other value becomes 192. */
ML_EXPORT Mp3EncoderHandle* ml_open(uint32_t in_rate, uint32_t out_rate, uint32_t kbps);

/* Encodes `samples` samples; returns the MP3 bytes written to mp3buf (never
 * more than mp3buf_size; 0 is normal) or -1: for a NULL handle, pcm or
 * mp3buf, a negative count or size, a size of 0 with samples to encode, or
 * any failure of LAME (a buffer too small among them). */
ML_EXPORT int32_t ml_encode(Mp3EncoderHandle* handle, const int16_t* pcm, int32_t samples, uint8_t* mp3buf,
                            int32_t mp3buf_size);

/* Writes out the MP3 data the encoder still holds (a no-gap flush: samples
 * that wait in the input window are not padded and encoded; no tag).
 * Returns the bytes written or -1: NULL handle or buffer, a size of 0 or
 * below, or a failure of LAME. */
ML_EXPORT int32_t ml_flush(Mp3EncoderHandle* handle, uint8_t* mp3buf, int32_t mp3buf_size);

/* Frees the encoder; NULL is ignored. */
ML_EXPORT void ml_close(Mp3EncoderHandle* handle);

#ifdef __cplusplus
}
#endif

#endif
