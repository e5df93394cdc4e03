# Coverage builds: cmake -DORVIK_COVERAGE=ON (GCC only).
#
# Every target of this project is compiled and linked with --coverage, so
# that each test program run leaves its counts beside the objects (.gcda);
# scripts/coverage.sh builds, runs the tests and prints the line and branch
# coverage of each source folder from them with gcovr. Counters are updated
# atomically, since the runtime's workers and the speech threads run the
# same code at once.
option(ORVIK_COVERAGE "Compile and link every target with coverage counters (gcov)" OFF)

if(ORVIK_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "ORVIK_COVERAGE needs GCC (gcov); the compiler is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(ORVIK_SANITIZE)
    message(FATAL_ERROR "ORVIK_COVERAGE and ORVIK_SANITIZE are separate builds")
  endif()
  message(STATUS "Coverage counters in every target (gcov)")
  add_compile_options(--coverage -fprofile-update=atomic)
  add_link_options(--coverage)
endif()
