// Linked into the programs that run system libraries' main loops (the
// desktop program and the shell's tests) in an AddressSanitizer build: the
// stack of every allocation is recorded whole, not by frame pointers, so
// that a block a system library built without them keeps on purpose is
// seen down to the loader that ran the library's constructor, which
// lsan.supp names (GLib's first quark table, let go of when it grows).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
