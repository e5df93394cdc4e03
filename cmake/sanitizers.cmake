# Sanitizer builds: cmake -DORVIK_SANITIZE=address,undefined (or thread).
#
# Every target of this project (the core, the programs, the tools, the test
# programs and the libraries the build makes) is compiled and linked with the
# sanitizers named. The document arena (base/document_arena) is turned off,
# so that every block comes from the heap where the sanitizer sees it, and
# the speech model's kernels are built without target_clones, whose ifunc
# resolvers run before ThreadSanitizer's runtime is set up and crash every
# program that links them at load. (Loaded engine libraries also stay mapped
# until the program ends, so that what is reported inside them names them.)
# scripts/sanitize.sh builds and runs the suite this way with the suppression
# files of scripts/sanitizers/ (what the sanitizers report inside system
# libraries only).
set(ORVIK_SANITIZE "" CACHE STRING
  "Sanitizers to build every target with: address, undefined, thread, or a comma-separated list (empty: none)")

if(ORVIK_SANITIZE)
  string(REPLACE "," ";" orvik_sanitizers "${ORVIK_SANITIZE}")
  foreach(s ${orvik_sanitizers})
    if(NOT s MATCHES "^(address|undefined|thread|leak|memory)$")
      message(FATAL_ERROR "ORVIK_SANITIZE: unknown sanitizer \"${s}\" (address, undefined, thread, leak or memory)")
    endif()
  endforeach()
  if("thread" IN_LIST orvik_sanitizers AND ("address" IN_LIST orvik_sanitizers OR "leak" IN_LIST orvik_sanitizers))
    message(FATAL_ERROR "ORVIK_SANITIZE: thread cannot be combined with address or leak")
  endif()
  message(STATUS "Sanitizers: ${ORVIK_SANITIZE} (document arena off, no target_clones)")
  add_compile_options(-fsanitize=${ORVIK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORVIK_SANITIZE})
  add_compile_definitions(ORVIK_DOCUMENT_ARENA_OFF=1 ORVIK_NO_TARGET_CLONES=1)
  # A sanitizer's report ends a program with this status, which none of our
  # programs gives, so that a report in a child started by a test is not
  # taken for an ordinary failure (scripts/sanitize.sh sets the same; the
  # test programs hand it to every child: tests/support/sanitizer_status.h).
  set(ORVIK_SANITIZER_EXIT_STATUS 86)
endif()

# Address builds (the sanitizer suite's and the fuzz targets') mark a
# vector's spare capacity as unreadable, so that a reader that reads past
# its input's end inside a vector's block is reported too. Every translation
# unit of such a build is compiled so: a vector changed by code that does not
# mark it would be reported where nothing is wrong.
if("address" IN_LIST orvik_sanitizers OR ORVIK_BUILD_FUZZ)
  add_compile_definitions(_GLIBCXX_SANITIZE_VECTOR=1)
endif()

# A program that runs threads of system libraries not built with the
# sanitizer (GLib, GIO, WebKitGTK, libsecret, ONNX Runtime …): in a
# ThreadSanitizer build it, and every program it starts, runs with
# ignore_noninstrumented_modules=1, which leaves out what those libraries do
# among themselves, and with it the accesses of intercepted C library calls
# of our own (scripts/sanitizers/system_library_threads.cpp says which).
# Every other program runs without it. In an AddressSanitizer build the same
# programs record whole allocation stacks (system_library_allocations.cpp).
# Nothing in other builds.
function(orvik_runs_system_library_threads target)
  if("address" IN_LIST orvik_sanitizers)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/scripts/sanitizers/system_library_allocations.cpp)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/scripts/sanitizers/system_library_allocations.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if("thread" IN_LIST orvik_sanitizers)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/scripts/sanitizers/system_library_threads.cpp)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/scripts/sanitizers/system_library_threads.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
