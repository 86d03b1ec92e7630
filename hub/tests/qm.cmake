# Tencent engine: the COM client against the stand-in QmScan.dll (plumbing, server cache, client and
# sink), and the adapter against the stand-in through a real engine context.
vx_add_gtest(qm_com_client_tests
  SOURCES qm_com_plumbing_test.cpp qm_event_sink_test.cpp qm_server_cache_test.cpp qm_server_cache_load_test.cpp
          qm_scan_client_test.cpp
  LIBS hub_core qm_stand_in_support)
add_dependencies(qm_com_client_tests planted_library)


vx_add_gtest(qm_cloud_query_tests
  SOURCES qm_cloud_query_test.cpp adapter_test_items.cpp
  LIBS hub_core qm_stand_in_support)
