# Helpers shared by every folder: the version, Windows programs, static runtime, Wine-run tests.
#
# Names: what this folder defines starts with vx_ (the functions below, vx_version, vx_settings and
# vx_settings_gen). A product library is named after its folder (foundation, cloud_text,
# cloud_transport, controller), with _core where a program or DLL of the same folder is built from it
# (cloud_core, hub_core, host_core, scan_core); a test library after the stand-in or fixture it holds
# (qm_stand_in_support, cloud_server_fixture); a program or DLL target is its file's own name.

# The version is project()'s, read from the file VERSION; the resource fields, the text and the
# compile definitions come from it.
set(VX_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(VX_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(VX_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(VX_VERSION_BUILD ${PROJECT_VERSION_TWEAK})
set(VX_VERSION_TEXT ${PROJECT_VERSION})

# Code that reports the version links this.
add_library(vx_version INTERFACE)
target_compile_definitions(vx_version INTERFACE VX_VERSION_MAJOR=${VX_VERSION_MAJOR}
                           VX_VERSION_MINOR=${VX_VERSION_MINOR} VX_VERSION_PATCH=${VX_VERSION_PATCH}
                           VX_VERSION_BUILD=${VX_VERSION_BUILD})

# Tests of what the binaries report link this: the version as the build read it, the text as one
# string, so a bump needs no test edit and a text the code puts together wrongly still fails.
add_library(vx_version_expected INTERFACE)
target_compile_definitions(vx_version_expected INTERFACE VX_EXPECTED_VERSION_TEXT="${VX_VERSION_TEXT}"
                           VX_EXPECTED_VERSION_BUILD=${VX_VERSION_BUILD})

# Gives TARGET a version resource (and, with MANIFEST, the application manifest).
function(vx_add_version_resource target description original_name)
  cmake_parse_arguments(V "MANIFEST" "" "" ${ARGN})
  set(VX_RC_DESCRIPTION "${description}")
  set(VX_RC_ORIGINAL_NAME "${original_name}")
  set(VX_RC_FILETYPE "VFT_DLL")
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(VX_RC_FILETYPE "VFT_APP")
  endif()
  set(VX_RC_MANIFEST "")
  if(V_MANIFEST)
    set(_manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/app.manifest.in ${_manifest} @ONLY)
    set(VX_RC_MANIFEST "1 24 \"${_manifest}\"")
  endif()
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()

# Every binary must load on a machine without the mingw runtime DLLs.
function(vx_static_runtime target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()

# A Windows program with the static runtime and the repository root on its include path.
#   vx_add_program(NAME SOURCES ... [LIBS ...] [WIN32] [WMAIN] [DESCRIPTION text [MANIFEST]])
# WIN32: the GUI subsystem (no console). WMAIN: the entry point is wmain or wWinMain (-municode).
# DESCRIPTION: a version resource with that description and NAME.exe as the original file name.
function(vx_add_program name)
  cmake_parse_arguments(P "WIN32;WMAIN;MANIFEST" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  set(_subsystem "")
  if(P_WIN32)
    set(_subsystem WIN32)
  endif()
  add_executable(${name} ${_subsystem} ${P_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(P_WMAIN)
    target_link_options(${name} PRIVATE -municode)
  endif()
  vx_static_runtime(${name})
  if(P_DESCRIPTION)
    set(_manifest "")
    if(P_MANIFEST)
      set(_manifest MANIFEST)
    endif()
    vx_add_version_resource(${name} "${P_DESCRIPTION}" "${name}.exe" ${_manifest})
  endif()
endfunction()

# A test whose server listens on 127.0.0.1 port 80 names the lock "port80": it runs through
# scripts/port80-run.sh, in a network namespace of its own with a Wine prefix of its own whose
# wineserver starts inside it, so it meets no other test or tree; where no namespace can be made it
# waits for a machine-wide file lock instead. The run says which (scripts/port80-summary.sh).
# Whether namespaces can be made is asked once here: with them, port-80 tests run side by side;
# without, they queue in this tree too and get this much more time for the machine-wide wait,
# which CTest's clock counts. VX_PORT80_PATH=lock in the environment of the configure step makes a
# tree that takes the lock where namespaces could be made.
set(VX_PORT80_QUEUE_SECONDS 3600 CACHE STRING "Longest wait of a port-80 test for the machine-wide lock")
execute_process(COMMAND unshare -n ip link set lo up RESULT_VARIABLE _vx_unshare_status
                OUTPUT_QUIET ERROR_QUIET)
set(VX_PORT80_FORCE_LOCK OFF)
if("$ENV{VX_PORT80_PATH}" STREQUAL "lock")
  set(VX_PORT80_FORCE_LOCK ON)
endif()
if(_vx_unshare_status EQUAL 0 AND NOT VX_PORT80_FORCE_LOCK)
  set(VX_PORT80_NAMESPACES ON)
else()
  set(VX_PORT80_NAMESPACES OFF)
endif()
message(STATUS "Port-80 tests in network namespaces of their own: ${VX_PORT80_NAMESPACES}")

# Registers one CTest entry; every test of the tree is registered through here.
#   vx_add_test(NAME COMMAND ... [LOCKS lock...] [TIMEOUT seconds] [ENVIRONMENT VAR=value...]
#               [WORKING_DIRECTORY dir])
function(vx_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;WORKING_DIRECTORY" "COMMAND;LOCKS;ENVIRONMENT" ${ARGN})
  set(_prefix "")
  if("port80" IN_LIST T_LOCKS)
    if(NOT T_TIMEOUT)
      message(FATAL_ERROR "vx_add_test(${name}): a port-80 test needs its own TIMEOUT")
    endif()
    set(_prefix ${PROJECT_SOURCE_DIR}/scripts/port80-run.sh ${CMAKE_BINARY_DIR} ${name})
    if(VX_PORT80_NAMESPACES)
      list(REMOVE_ITEM T_LOCKS port80)
    else()
      math(EXPR T_TIMEOUT "${T_TIMEOUT} + ${VX_PORT80_QUEUE_SECONDS}")
      if(VX_PORT80_FORCE_LOCK)
        list(APPEND T_ENVIRONMENT VX_PORT80_PATH=lock)
      endif()
    endif()
  endif()
  set(_directory "")
  if(T_WORKING_DIRECTORY)
    set(_directory WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${name} COMMAND ${_prefix} ${T_COMMAND} ${_directory})
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_server)
endfunction()

# Every test runs beside the build tree's wineserver, started before the first and stopped after the
# last (scripts/wine-server-up.sh says why it must not be started by a test).
# After the last test CTest says which path the run's port-80 tests took.
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
     "set(CTEST_CUSTOM_POST_TEST \"${PROJECT_SOURCE_DIR}/scripts/port80-summary.sh ${CMAKE_BINARY_DIR}\")\n")
add_test(NAME wine_server_up COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-server-up.sh ${CMAKE_BINARY_DIR})
add_test(NAME wine_server_down COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-server-up.sh ${CMAKE_BINARY_DIR} --down)
set_tests_properties(wine_server_up PROPERTIES FIXTURES_SETUP wine_server TIMEOUT 120)
set_tests_properties(wine_server_down PROPERTIES FIXTURES_CLEANUP wine_server TIMEOUT 60)

# A Windows program run under the build tree's Wine prefix, from bin/, as one CTest entry.
#   vx_add_wine_test(NAME [RUNS target|path] [LOCKS ...] [TIMEOUT seconds] [ARGS ...]
#                    [ENVIRONMENT ...])
# RUNS defaults to the target NAME; the time-out to 600 seconds.
function(vx_add_wine_test name)
  cmake_parse_arguments(W "" "RUNS;TIMEOUT" "LOCKS;ARGS;ENVIRONMENT" ${ARGN})
  if(NOT W_RUNS)
    set(W_RUNS ${name})
  endif()
  set(_program ${W_RUNS})
  if(TARGET ${W_RUNS})
    set(_program $<TARGET_FILE:${W_RUNS}>)
  endif()
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 600)
  endif()
  vx_add_test(${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-env.sh ${CMAKE_BINARY_DIR} wine ${_program} ${W_ARGS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    TIMEOUT ${W_TIMEOUT} LOCKS ${W_LOCKS} ENVIRONMENT ${W_ENVIRONMENT})
endfunction()

# A GoogleTest program from the given sources, registered as one Wine-run CTest entry.
#   vx_add_gtest(NAME SOURCES ... LIBS ... [LOCKS ...] [TIMEOUT s] [ENVIRONMENT ...])
function(vx_add_gtest name)
  cmake_parse_arguments(G "" "TIMEOUT" "SOURCES;LIBS;LOCKS;ENVIRONMENT" ${ARGN})
  vx_add_program(${name} SOURCES ${G_SOURCES} LIBS ${G_LIBS} gtest_main)
  set(_timeout "")
  if(G_TIMEOUT)
    set(_timeout TIMEOUT ${G_TIMEOUT})
  endif()
  vx_add_wine_test(${name} ${_timeout} LOCKS ${G_LOCKS} ENVIRONMENT ${G_ENVIRONMENT})
endfunction()
