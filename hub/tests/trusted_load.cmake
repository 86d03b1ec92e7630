# The hub's refusal to serve after an engine load that mapped another file than the one it checked.
vx_add_gtest(hub_trusted_load_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_trusted_load_test.cpp
  LIBS stand_in_nubrel_folder qh_stand_in_support qm_stand_in_support test_support)
add_dependencies(hub_trusted_load_tests planted_library)
