# channel_bench.exe: requests per second through the scan host's channel and the latency of a batch
# of one, with the scripted stand-in engine answering at once. A program, not a test:
#   scripts/wine-env.sh BUILD_DIR wine BUILD_DIR/bin/channel_bench.exe
add_executable(channel_bench ${CMAKE_CURRENT_LIST_DIR}/channel_bench.cpp)
target_link_libraries(channel_bench PRIVATE vx_controller)
target_link_options(channel_bench PRIVATE -municode)
vx_static_runtime(channel_bench)
add_dependencies(channel_bench Corvane ScriptedEngine)
