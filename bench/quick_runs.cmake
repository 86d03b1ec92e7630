# Every benchmark program, run briefly as part of the test run so that none of them rots; their exit
# status is all that counts, never their figures. scripts/bench.sh runs them in full.
vx_add_wine_test(channel_bench ARGS --seconds=0.2 TIMEOUT 300)
vx_add_wine_test(cloud_bench TIMEOUT 300)
vx_add_wine_test(trust_check_bench TIMEOUT 300)
vx_add_wine_test(end_to_end_bench LOCKS port80 ARGS --seconds=0.2 TIMEOUT 300)
