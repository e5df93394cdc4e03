# Installation (cmake --install build --prefix PREFIX): the program and the
# headless tool live in PREFIX/lib/orvik-author with their resources beside
# them, since the program finds its libraries in <its own folder>/resources;
# PREFIX/bin holds links to both, and the desktop entry and the icon go to
# the XDG places under PREFIX/share.
set(ORVIK_INSTALL_DIR lib/orvik-author)
install(TARGETS orvik-author orvik-invoke RUNTIME DESTINATION ${ORVIK_INSTALL_DIR})
# The engine libraries as the build placed them: the MP3 encoder, the fast
# voice engine, the recogniser and ONNX Runtime.
install(DIRECTORY ${CMAKE_BINARY_DIR}/resources/dlls DESTINATION ${ORVIK_INSTALL_DIR}/resources
  USE_SOURCE_PERMISSIONS)
install(FILES ${CMAKE_SOURCE_DIR}/data/com.pelmo.orvik-author.svg
  DESTINATION share/icons/hicolor/scalable/apps)
# The desktop entry names the program as its window does: the configured
# product name (cmake/product.cmake).
install(CODE "set(orvik_product_name [==[${ORVIK_PRODUCT_NAME}]==])")
install(CODE [[
  set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${prefix}/bin" "${prefix}/share/applications")
  foreach(program orvik-author orvik-invoke)
    file(REMOVE "${prefix}/bin/${program}")
    file(CREATE_LINK "../lib/orvik-author/${program}" "${prefix}/bin/${program}" SYMBOLIC)
    message(STATUS "Installing: ${prefix}/bin/${program}")
  endforeach()
  file(WRITE "${prefix}/share/applications/com.pelmo.orvik-author.desktop"
"[Desktop Entry]
Type=Application
Name=${orvik_product_name}
Comment=Write books: novels, non-fiction and picture books
Exec=${CMAKE_INSTALL_PREFIX}/bin/orvik-author
Icon=com.pelmo.orvik-author
Terminal=false
Categories=Office;WordProcessor;
StartupWMClass=orvik-author
")
  message(STATUS "Installing: ${prefix}/share/applications/com.pelmo.orvik-author.desktop")
]])
