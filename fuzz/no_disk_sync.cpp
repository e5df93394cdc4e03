// Linked into the targets that write a scratch library for each input: the
// library needs no durability, and the atomic writer's syncs (syncfs among
// them) would make every input wait for the whole disk of a busy machine.
// These take the place of the C library's.
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <unistd.h>

extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
int sync_file_range(int, off64_t, off64_t, unsigned int) { return 0; }
}
