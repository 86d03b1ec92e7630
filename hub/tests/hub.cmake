# The engine hub's tests. hub_core_tests drives the engine context with adapters of its own (and the
# real own-cloud adapter over the stand-in Nubrel); hub_dll_tests loads a copy of the real
# Tessark.dll beside the stand-in and goes through its exports only.
vx_add_gtest(hub_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_context_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/module_directory_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/record_layout_test.cpp
  LIBS hub_core stand_in_nubrel_folder)

vx_add_gtest(hub_dll_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_exports_test.cpp
  LIBS stand_in_nubrel_folder)
