# The 360 cloud adapter against the stand-in component (testing/hycqsdk).
vx_add_gtest(qh_cloud_query_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qh_cloud_query_test.cpp ${CMAKE_CURRENT_LIST_DIR}/adapter_test_items.cpp
  LIBS hub_core qh_stand_in_support)
