// The process runner of the tool tests, built into this program too.
#include "tools/run_process.cpp"
