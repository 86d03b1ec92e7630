# One commit gives the same bytes in any folder and at any time (tests/reproducible checks it):
# - the linker writes no time stamp into the PE headers (TimeDateStamp 0);
# - the source and build folders appear as fixed names in debug information and in __FILE__: "."
#   and "./build", so a test's failure names its file from the repository's root. The build folder
#   is mapped last because it may lie inside the source folder and the last matching map wins
#   (cmake/ThirdParty.cmake maps the jsoncpp sources the same way).
# Static archives need nothing: Debian's ar writes them without member times by default, and the
# linker never copies those times into an image (built with ar's U flag, the images are the same).
# Set here rather than as the toolchain's initial flags so that a build tree configured before
# them gets them too.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=./build>")
add_link_options(-Wl,--no-insert-timestamp)
