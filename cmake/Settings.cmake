# The build settings file becomes the generated header "vx_build_settings.h" (target vx_settings).
set(VX_SETTINGS_FILE "${PROJECT_SOURCE_DIR}/settings/build_settings.json" CACHE FILEPATH "build settings")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_gen_dir ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_gen_dir})
add_custom_command(
  OUTPUT ${_gen_dir}/vx_build_settings.h
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_settings.py ${VX_SETTINGS_FILE} ${_gen_dir}/vx_build_settings.h
  DEPENDS ${VX_SETTINGS_FILE} ${PROJECT_SOURCE_DIR}/scripts/gen_settings.py
  COMMENT "Generating build settings header")
add_custom_target(vx_settings_gen DEPENDS ${_gen_dir}/vx_build_settings.h)
add_library(vx_settings INTERFACE)
target_include_directories(vx_settings INTERFACE ${_gen_dir})
add_dependencies(vx_settings vx_settings_gen)
