# Trust check cost: verified first check against cached repeats (run by hand, not a test).
add_executable(trust_check_bench ${CMAKE_CURRENT_LIST_DIR}/trust_check_bench.cpp)
target_link_options(trust_check_bench PRIVATE -municode)
target_link_libraries(trust_check_bench PRIVATE foundation)
vx_static_runtime(trust_check_bench)
add_dependencies(trust_check_bench trust_fixtures)
