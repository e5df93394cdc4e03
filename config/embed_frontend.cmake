# Settings of the build for the built-in configuration, and the rule that
# compiles a front end's build folder into a target as a perfect-hash table of
# Brotli streams. Included from the top CMakeLists.txt.
set(ORVIK_FRONTEND_DIR "${CMAKE_SOURCE_DIR}/frontend" CACHE PATH
  "The front end's build folder, embedded into the program unchanged")
set(ORVIK_ASSET_QUALITY 11 CACHE STRING "Brotli quality (0-11) of the embedded front-end files")
set(ORVIK_CLOUD_BASE_URL "https://cloud.morvane.invalid" CACHE STRING
  "The cloud service's built-in base address (https, no path)")
set(ORVIK_UPDATER_PUBKEY "" CACHE STRING
  "Base64 of a minisign public-key file, carried in the updater's settings (nothing is downloaded or verified)")

set_source_files_properties(${CMAKE_SOURCE_DIR}/config/built_in_config.cpp PROPERTIES COMPILE_DEFINITIONS
  "ORVIK_CLOUD_BASE_URL=\"${ORVIK_CLOUD_BASE_URL}\";ORVIK_UPDATER_PUBKEY=\"${ORVIK_UPDATER_PUBKEY}\"")

# Compiles every file below `folder` into `target` as the function
# orvik::config::generated::<function>() (declare it where it is used). Call
# it from the directory that defines `target`.
function(orvik_embed_assets target function folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  set(dir ${CMAKE_BINARY_DIR}/generated)
  set(table ${dir}/${function}.cpp)
  set(blob ${dir}/${function}.bin)
  add_custom_command(
    OUTPUT ${table} ${blob}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND asset-table-gen --quality ${ORVIK_ASSET_QUALITY} ${function} ${folder} ${table} ${blob}
    DEPENDS asset-table-gen ${files}
    COMMENT "Embedding the files of ${folder}"
    VERBATIM)
  # The table's source pulls the blob in with .incbin, which the compiler's
  # dependency list does not name (and which a unity source would lose).
  set_source_files_properties(${table} PROPERTIES OBJECT_DEPENDS ${blob}
    SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${table})
endfunction()

orvik_embed_assets(orvik_core frontend_assets ${ORVIK_FRONTEND_DIR})
