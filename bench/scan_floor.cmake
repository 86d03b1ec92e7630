# scan_floor_bench.exe: the platform's open, read and close of every file under the given paths,
# with no hashing: the floor that scripts/scan_bench.sh sets beside the scan command and md5sum.
add_executable(scan_floor_bench ${CMAKE_CURRENT_LIST_DIR}/scan_floor_bench.cpp)
target_link_libraries(scan_floor_bench PRIVATE foundation)
target_include_directories(scan_floor_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(scan_floor_bench PRIVATE -municode)
vx_static_runtime(scan_floor_bench)
# Run briefly over the test programs' own folder as part of the test run, so that it does not rot.
vx_add_wine_test(scan_floor_bench ARGS . TIMEOUT 300)

# with_engine_script.exe: runs the scan command under a script block that has the stand-in engine
# hub answer every item (the lookup canary too), so scan_bench.sh's scan counts its files as scanned.
add_executable(with_engine_script ${CMAKE_CURRENT_LIST_DIR}/with_engine_script.cpp)
target_link_libraries(with_engine_script PRIVATE vx_engine_script foundation)
target_include_directories(with_engine_script PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(with_engine_script PRIVATE -municode)
vx_static_runtime(with_engine_script)
