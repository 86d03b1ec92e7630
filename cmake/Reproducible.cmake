# One commit gives the same bytes in any folder and at any time (tests/reproducible checks it):
# - the linker writes no time stamp into the PE headers (TimeDateStamp 0);
# - the source and build folders appear as fixed names in debug information and in __FILE__; the
#   build folder is mapped last because it may lie inside the source folder and the last matching
#   map wins (cmake/ThirdParty.cmake maps the jsoncpp sources the same way);
# - static archives carry no member times, owners or modes.
# Set here rather than as the toolchain's initial flags so that a build tree configured before
# them gets them too.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/vx/src>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=/vx/build>")
add_link_options(-Wl,--no-insert-timestamp)
foreach(_vx_lang C CXX)
  set(CMAKE_${_vx_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_vx_lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_vx_lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
