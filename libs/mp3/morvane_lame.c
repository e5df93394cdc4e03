/* The MP3 encoder library over LAME. Only the five ml_ functions are
 * exported (everything else has hidden visibility); the library opens no
 * file and keeps no state besides the encoders it hands out. */
#define MORVANE_LAME_BUILD 1
#include "morvane_lame.h"

#include <stdarg.h>
#include <stdlib.h>

#include <lame/lame.h>

struct Mp3EncoderHandle {
    lame_global_flags* lame;
};

static int clamp_rate(uint32_t rate) {
    return rate > 2147483647u ? 2147483647 : (int)rate;
}

static int bit_rate_rule(uint32_t kbps) {
    switch (kbps) {
        case 64:
        case 96:
        case 128:
        case 160:
        case 192:
        case 256:
        case 320:
            return (int)kbps;
        default:
            return 192;
    }
}

/* LAME's reports would otherwise go to the program's standard error. */
static void quiet(const char* format, va_list args) {
    (void)format;
    (void)args;
}

int32_t ml_version(void) {
    return 1;
}

Mp3EncoderHandle* ml_open(uint32_t in_rate, uint32_t out_rate, uint32_t kbps) {
    lame_global_flags* lame = lame_init();
    if (!lame) return NULL;
    lame_set_errorf(lame, quiet);
    lame_set_debugf(lame, quiet);
    lame_set_msgf(lame, quiet);
    if (lame_set_in_samplerate(lame, clamp_rate(in_rate)) < 0 ||
        lame_set_out_samplerate(lame, clamp_rate(out_rate)) < 0 || lame_set_num_channels(lame, 1) < 0 ||
        lame_set_mode(lame, MONO) < 0 || lame_set_brate(lame, bit_rate_rule(kbps)) < 0 ||
        lame_set_VBR(lame, vbr_off) < 0 || lame_set_quality(lame, 5) < 0 || lame_init_params(lame) < 0) {
        lame_close(lame);
        return NULL;
    }
    Mp3EncoderHandle* handle = (Mp3EncoderHandle*)malloc(sizeof *handle);
    if (!handle) {
        lame_close(lame);
        return NULL;
    }
    handle->lame = lame;
    return handle;
}

int32_t ml_encode(Mp3EncoderHandle* handle, const int16_t* pcm, int32_t samples, uint8_t* mp3buf,
                  int32_t mp3buf_size) {
    if (!handle || !pcm || !mp3buf || samples < 0 || mp3buf_size < 0) return -1;
    if (samples == 0) return 0;
    /* LAME reads a size of 0 as "unlimited" and would write past the
     * caller's buffer. */
    if (mp3buf_size == 0) return -1;
    int written = lame_encode_buffer(handle->lame, pcm, NULL, samples, mp3buf, mp3buf_size);
    return written < 0 ? -1 : written;
}

int32_t ml_flush(Mp3EncoderHandle* handle, uint8_t* mp3buf, int32_t mp3buf_size) {
    if (!handle || !mp3buf || mp3buf_size <= 0) return -1;
    int written = lame_encode_flush_nogap(handle->lame, mp3buf, mp3buf_size);
    return written < 0 ? -1 : written;
}

void ml_close(Mp3EncoderHandle* handle) {
    if (!handle) return;
    lame_close(handle->lame);
    free(handle);
}
