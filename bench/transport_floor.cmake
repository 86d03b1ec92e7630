# transport_floor_bench.exe: one POST and its answer through the cloud client's transport beside a
# minimal synchronous WinINet program doing the same POST, against the scripted HTTP server. A
# program, not a test; it serves on port 80, so it runs under the machine-wide port-80 lock:
#   flock /tmp/vx-port80.lock scripts/wine-env.sh BUILD_DIR wine BUILD_DIR/bin/transport_floor_bench.exe
add_executable(transport_floor_bench ${CMAKE_CURRENT_LIST_DIR}/transport_floor_bench.cpp)
target_link_libraries(transport_floor_bench PRIVATE cloud_transport testing_http_server wininet)
vx_static_runtime(transport_floor_bench)
