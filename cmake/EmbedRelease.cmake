# reflasher_embed_release(<target> <folder>)
#
# Validates the release folder with the embed_release host tool and compiles its files into an
# object library <target> that defines the resource table (type, name, bytes) read by
# HasResource and LoadFromResource. A folder that lacks a required file, or whose HEX image is
# malformed, stops the build with the tool's message. The folder's files are dependencies, so
# editing the release rebuilds only this table.
function(reflasher_embed_release target folder)
  get_filename_component(folder "${folder}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "Release folder '${folder}' does not exist")
  endif()
  file(GLOB_RECURSE release_files CONFIGURE_DEPENDS "${folder}/*")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND embed_release "${folder}" "${generated}"
    DEPENDS embed_release ${release_files}
    COMMENT "Embedding release ${folder}"
    VERBATIM)
  add_library(${target} OBJECT "${generated}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
