// orvik-author: the desktop program.
#include "shell/desktop.h"

int main(int argc, char** argv) { return orvik::shell::run(argc, argv); }
