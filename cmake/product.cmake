# The product's name and version as the program has them configured
# (config/product.cpp: kProductName, kVersionText), read when the build
# is configured, so that the build, the desktop entry and the program say the
# same. Included before project(): sets ORVIK_PRODUCT_NAME, ORVIK_VERSION (the
# whole version text) and ORVIK_NUMERIC_VERSION (its leading numbers, the form
# that CMake's project version takes).
set(orvik_product_source ${CMAKE_CURRENT_LIST_DIR}/../config/product.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${orvik_product_source})

function(orvik_read_configured_text constant out)
  file(STRINGS ${orvik_product_source} line REGEX "${constant} = \"[^\"]*\"")
  list(LENGTH line count)
  if(NOT count EQUAL 1 OR NOT line MATCHES "${constant} = \"([^\"]*)\"")
    message(FATAL_ERROR "config/product.cpp holds no one line `${constant} = \"...\"`")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

orvik_read_configured_text(kProductName ORVIK_PRODUCT_NAME)
orvik_read_configured_text(kVersionText ORVIK_VERSION)
if(NOT ORVIK_VERSION MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "The configured version ${ORVIK_VERSION} does not begin with MAJOR.MINOR.PATCH")
endif()
set(ORVIK_NUMERIC_VERSION "${CMAKE_MATCH_1}")
