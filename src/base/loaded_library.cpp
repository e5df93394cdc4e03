/*
 * Wraps dlopen and dlsym, with null as the sign of failure.
 */
#include "base/loaded_library.h"

#include <dlfcn.h>

namespace orvik {

void* load_library(const char* soname) noexcept { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* library_function(void* library, const char* name) noexcept {
    // To dlsym a null handle can mean RTLD_DEFAULT, a search through the whole program's symbols.
    return library == nullptr ? nullptr : ::dlsym(library, name);
}

}  // namespace orvik
