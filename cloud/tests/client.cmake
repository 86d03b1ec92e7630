# The cloud client: encoding, composition and answer handling offline; the exchanges and exports of
# the real Nubrel.dll against the reference cloud server on port 80.
vx_add_gtest(cloud_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/field_encoding_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/request_composer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/answer_handling_test.cpp
  LIBS cloud_client)

vx_add_gtest(cloud_exchange_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_exchange_test.cpp
  LIBS cloud_server_fixture foundation
  LOCKS port80)
add_dependencies(cloud_exchange_tests Nubrel)
