# The speech recogniser and the ONNX Runtime it brings (the pinned npm
# package, fetched and checked by scripts/fetch-speech-libs.sh) in the build
# tree's resources/dlls folder, where the program and the fast voice engine
# look for them.
set(ORVIK_DLLS_DIR ${CMAKE_BINARY_DIR}/resources/dlls)
set(ORVIK_ONNXRUNTIME ${ORVIK_DLLS_DIR}/libonnxruntime.so)
set(ORVIK_SHERPA_ONNX ${ORVIK_DLLS_DIR}/libsherpa-onnx-c-api.so)
add_custom_command(
  OUTPUT ${ORVIK_ONNXRUNTIME} ${ORVIK_SHERPA_ONNX}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-speech-libs.sh ${ORVIK_DLLS_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/fetch-speech-libs.sh
  COMMENT "Fetching the speech recogniser and ONNX Runtime"
  VERBATIM)
add_custom_target(orvik_speech_runtime ALL DEPENDS ${ORVIK_ONNXRUNTIME} ${ORVIK_SHERPA_ONNX})
add_library(orvik::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(orvik::onnxruntime PROPERTIES IMPORTED_LOCATION ${ORVIK_ONNXRUNTIME})
