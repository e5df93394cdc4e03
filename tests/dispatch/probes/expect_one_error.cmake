# Builds the target TARGET in BUILD_DIR, which must fail with exactly one
# error, the one whose text is EXPECTED.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiled; it must not:\n${output}")
endif()
string(REGEX MATCHALL "error:" errors "${output}")
list(LENGTH errors count)
string(FIND "${output}" "${EXPECTED}" at)
if(NOT count EQUAL 1 OR at EQUAL -1)
  message(FATAL_ERROR "expected one error \"${EXPECTED}\", got ${count}:\n${output}")
endif()
message(STATUS "one error, as expected:\n${output}")
