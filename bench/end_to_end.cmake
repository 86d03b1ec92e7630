# end_to_end_bench.exe: digests per second through Corvane, Tessark and Nubrel against the reference
# cloud server, beside the server's own time per lookup and Nubrel alone. A program, not a test; it
# serves on port 80, so it runs under the machine-wide port-80 lock:
#   flock /tmp/vx-port80.lock scripts/wine-env.sh BUILD_DIR wine BUILD_DIR/bin/end_to_end_bench.exe
add_executable(end_to_end_bench ${CMAKE_CURRENT_LIST_DIR}/end_to_end_bench.cpp)
target_link_libraries(end_to_end_bench PRIVATE vx_controller cloud_server_fixture stand_in_nubrel_folder)
target_link_options(end_to_end_bench PRIVATE -municode)
vx_static_runtime(end_to_end_bench)
add_dependencies(end_to_end_bench Corvane Tessark Nubrel)
