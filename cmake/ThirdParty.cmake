# jsoncpp and GoogleTest/GoogleMock, compiled from Debian's sources by our own toolchain.
# scripts/build.sh sets VX_JSONCPP_DIR from VX_DEPS_DIR (the folder scripts/setup.sh fetched into).
set(VX_JSONCPP_DIR "${PROJECT_SOURCE_DIR}/.deps/libjsoncpp-1.9.5" CACHE PATH "jsoncpp 1.9.5 sources")
set(VX_GOOGLETEST_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources (Debian's googletest package)")

if(NOT EXISTS "${VX_JSONCPP_DIR}/src/lib_json/json_value.cpp")
  message(FATAL_ERROR "jsoncpp sources not found at ${VX_JSONCPP_DIR}; run scripts/setup.sh, "
                      "with the same VX_DEPS_DIR as scripts/build.sh when the sources live elsewhere")
endif()
# Wherever the sources were unpacked, debug information names them by one fixed folder (under the
# path given and under its real path, which the compiler writes for headers reached by a link).
get_filename_component(_vx_jsoncpp_real "${VX_JSONCPP_DIR}" REALPATH)
foreach(_vx_dir "${VX_JSONCPP_DIR}" "${_vx_jsoncpp_real}")
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${_vx_dir}=/vx/jsoncpp-1.9.5>")
endforeach()
add_library(jsoncpp STATIC
  ${VX_JSONCPP_DIR}/src/lib_json/json_reader.cpp
  ${VX_JSONCPP_DIR}/src/lib_json/json_value.cpp
  ${VX_JSONCPP_DIR}/src/lib_json/json_writer.cpp)
target_include_directories(jsoncpp SYSTEM PUBLIC ${VX_JSONCPP_DIR}/include)
target_compile_definitions(jsoncpp PUBLIC JSON_USE_EXCEPTION=1)
target_compile_options(jsoncpp PRIVATE -w)

set(_gt ${VX_GOOGLETEST_DIR}/googletest)
set(_gm ${VX_GOOGLETEST_DIR}/googlemock)
add_library(gtest STATIC ${_gt}/src/gtest-all.cc ${_gm}/src/gmock-all.cc)
target_include_directories(gtest SYSTEM PUBLIC ${_gt}/include ${_gm}/include)
target_include_directories(gtest PRIVATE ${_gt} ${_gm})
target_compile_options(gtest PRIVATE -w)
add_library(gtest_main STATIC ${_gt}/src/gtest_main.cc)
target_link_libraries(gtest_main PUBLIC gtest)
target_compile_options(gtest_main PRIVATE -w)
