/* An MP3 encoder library of another interface version. */
#include <stdint.h>
__attribute__((visibility("default"))) int32_t ml_version(void) { return 2; }
__attribute__((visibility("default"))) void* ml_open(uint32_t a, uint32_t b, uint32_t c) { (void)a; (void)b; (void)c; return 0; }
