/* An MP3 encoder library of the right version that lacks ml_flush. */
#include <stdint.h>
__attribute__((visibility("default"))) int32_t ml_version(void) { return 1; }
__attribute__((visibility("default"))) void* ml_open(uint32_t a, uint32_t b, uint32_t c) { (void)a; (void)b; (void)c; return 0; }
__attribute__((visibility("default"))) int32_t ml_encode(void* h, const int16_t* p, int32_t n, uint8_t* o, int32_t s) { (void)h; (void)p; (void)n; (void)o; (void)s; return 0; }
__attribute__((visibility("default"))) void ml_close(void* h) { (void)h; }
