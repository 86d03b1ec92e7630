# cloud_bench.exe: the cloud client's cost per digest to compose a lookup body and to handle its
# answer, for batches of 1, 1 000, 10 000 and 100 000 digests. A program, not a test:
#   scripts/wine-env.sh BUILD_DIR wine BUILD_DIR/bin/cloud_bench.exe
add_executable(cloud_bench ${CMAKE_CURRENT_LIST_DIR}/cloud_bench.cpp)
target_link_libraries(cloud_bench PRIVATE cloud_client test_support)
vx_static_runtime(cloud_bench)
