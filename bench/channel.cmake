# channel_bench.exe: requests per second through the scan host's channel and the latency of a batch
# of one, with the scripted stand-in engine answering at once. A program, not a test:
#   scripts/wine-env.sh BUILD_DIR wine BUILD_DIR/bin/channel_bench.exe
add_executable(channel_bench ${CMAKE_CURRENT_LIST_DIR}/channel_bench.cpp)
target_link_libraries(channel_bench PRIVATE vx_controller)
target_link_options(channel_bench PRIVATE -municode)
vx_static_runtime(channel_bench)
add_dependencies(channel_bench Corvane CorvaneCounting ScriptedEngine)

# CorvaneCounting.exe: the scan host built from the same sources with VX_CHANNEL_COUNTERS, so that
# the benchmark reports the mutex takes and signals of a batch as counted, not estimated. Never
# shipped; the timings come from Corvane.exe itself.
get_target_property(_host_sources vx_host_core SOURCES)
get_target_property(_host_dir vx_host_core SOURCE_DIR)
set(_counting_sources ${PROJECT_SOURCE_DIR}/host/channel_counters.cpp)
foreach(_source ${_host_sources})
  if(IS_ABSOLUTE ${_source})
    list(APPEND _counting_sources ${_source})
  else()
    list(APPEND _counting_sources ${_host_dir}/${_source})
  endif()
endforeach()
add_executable(CorvaneCounting WIN32 ${_counting_sources} ${_host_dir}/main.cpp)
target_compile_definitions(CorvaneCounting PRIVATE VX_CHANNEL_COUNTERS)
target_include_directories(CorvaneCounting PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(CorvaneCounting PRIVATE foundation)
target_link_options(CorvaneCounting PRIVATE -municode)
vx_static_runtime(CorvaneCounting)
