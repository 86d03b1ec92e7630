# The WinINet transport under Wine against the scripted HTTP server on 127.0.0.1 port 80.
vx_add_gtest(cloud_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_pieces_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transport_exchange_test.cpp
  LIBS cloud_transport testing_http_server
  LOCKS port80)
