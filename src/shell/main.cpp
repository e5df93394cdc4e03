// orvik-author: the desktop program.
#include "base/allocator.h"
#include "shell/desktop.h"

int main(int argc, char** argv) {
    orvik::tune_allocator();
    return orvik::shell::run(argc, argv);
}
