/* A stand-in for the offline recogniser library with the same exported
 * names, for tests without a speech model. It accepts only the dictation
 * configuration, with an encoder file that starts with "fake-whisper", and
 * like the real model it looks at the first 30 seconds of a stream only.
 * Its "recognition": every run of equal non-silent samples is one word
 * "w<amplitude in hundredths>"; the text comes with white space around it. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* Holds selected fields, not the whole configuration. The three copies below each fill a run of
   neighbouring members, so their order and sizes must stay as they are; pad0 takes up the last
   four bytes of the second run. */
typedef struct {
    int32_t sample_rate, feature_dim;
    const char *encoder, *decoder, *language, *task;
    int32_t tail_paddings, token_timestamps, segment_timestamps, pad0;
    const char *tdnn, *tokens;
    int32_t num_threads, debug;
    const char *provider, *model_type, *modeling_unit, *bpe_vocab;
} Head;

/* The handle carries no state; a non-null pointer is what tells the caller that the configuration
   was accepted. */
typedef struct {
    int unused;
} FakeRecognizer;

typedef struct {
    float* samples;
    int32_t count;
} FakeStream;

typedef struct {
    char* text;
    unsigned char details[120];
} FakeResult;

EXPORT const char* SherpaOnnxGetVersionStr(void) { return "1.13.8"; }
EXPORT const char* SherpaOnnxGetOnnxruntimeVersionStr(void) { return "1.28.2"; }

/* A null first argument counts as different, so a missing configuration string is refused without
   a crash; the second must not be null. */
static int same(const char* a, const char* b) { return a && strcmp(a, b) == 0; }

EXPORT const FakeRecognizer* SherpaOnnxCreateOfflineRecognizer(const void* config) {
    Head h;
    memcpy(&h.sample_rate, config, 8);
    /* With 8-byte pointers, 48 bytes are four pointers and four int32 values; the 56 bytes of the
       next copy are six pointers and two int32 values. */
    memcpy(&h.encoder, (const char*)config + 48, 48);
    memcpy(&h.tdnn, (const char*)config + 96, 56);
    const char* decoding = *(const char* const*)((const char*)config + 528);
    if (h.sample_rate != 16000 || h.feature_dim != 512 || !same(h.language, "en") || !same(h.task, "transcribe") ||
        h.tail_paddings != 0 || !same(h.provider, "cpu") || !same(h.bpe_vocab, "") || !same(decoding, "greedy_search") ||
        h.num_threads < 2 || h.num_threads > 8 || h.debug != 0 || !h.decoder || !h.tokens)
        return NULL;
    FILE* f = fopen(h.encoder, "rb");
    if (!f) return NULL;
    char head[12] = {0};
    size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    /* The header has no terminating zero, so it is compared by length. An encoder file shorter
       than 12 bytes is refused as well. */
    if (got != sizeof head || memcmp(head, "fake-whisper", 12) != 0) return NULL;
    FILE* d = fopen(h.decoder, "rb");
    FILE* t = fopen(h.tokens, "rb");
    /* Both files are closed before either is tested, so one missing file does not leave the other
       open. */
    if (d) fclose(d);
    if (t) fclose(t);
    if (!d || !t) return NULL;
    return calloc(1, sizeof(FakeRecognizer));
}

EXPORT void SherpaOnnxDestroyOfflineRecognizer(const FakeRecognizer* r) { free((void*)r); }

EXPORT const FakeStream* SherpaOnnxCreateOfflineStream(const FakeRecognizer* r) {
    return r ? calloc(1, sizeof(FakeStream)) : NULL;
}

EXPORT void SherpaOnnxDestroyOfflineStream(const FakeStream* s) {
    if (!s) return;
    free(s->samples);
    free((void*)s);
}

EXPORT void SherpaOnnxAcceptWaveformOffline(const FakeStream* cs, int32_t rate, const float* samples, int32_t n) {
    FakeStream* s = (FakeStream*)cs;
    if (!s || rate != 16000 || n < 0) return;
    /* The extra element keeps the requested size above zero when an empty stream is given no
       samples. Repeated calls append, so a recording may arrive in pieces. */
    s->samples = realloc(s->samples, sizeof(float) * (size_t)(s->count + n + 1));
    memcpy(s->samples + s->count, samples, sizeof(float) * (size_t)n);
    s->count += n;
}

/* Does nothing, because the result call below works directly from the stored samples. */
EXPORT void SherpaOnnxDecodeOfflineStream(const FakeRecognizer* r, const FakeStream* s) {
    (void)r;
    (void)s;
}

EXPORT const FakeResult* SherpaOnnxGetOfflineStreamResult(const FakeStream* s) {
    if (!s) return NULL;
    /* 30 seconds at 16000 samples a second are 480000 samples; later ones are ignored. */
    int32_t n = s->count < 480000 ? s->count : 480000;
    FakeResult* result = calloc(1, sizeof(FakeResult));
    size_t cap = 16 + (size_t)n / 4;
    result->text = calloc(1, cap);
    size_t used = 0;
    used += (size_t)snprintf(result->text + used, cap - used, " \n");
    int32_t i = 0;
    while (i < n) {
        float v = s->samples[i];
        if (fabsf(v) <= 0.001f) {
            ++i;
            continue;
        }
        int32_t j = i;
        while (j < n && s->samples[j] == v) ++j;
        /* The leading white space is two characters, so used > 2 means a word is already there and
           a space is needed. Samples 0.25, 0.25, 0, 0.5 give "w25 w50". The sign is dropped from
           the word but still splits a run: 0.25 then -0.25 gives "w25 w25". */
        used += (size_t)snprintf(result->text + used, cap - used, "%sw%d", used > 2 ? " " : "",
                                 (int)lroundf(fabsf(v) * 100));
        i = j;
    }
    snprintf(result->text + used, cap - used, " \t\n");
    return result;
}

EXPORT void SherpaOnnxDestroyOfflineRecognizerResult(const FakeResult* r) {
    if (!r) return;
    free(r->text);
    free((void*)r);
}
