# The WinINet transport under Wine against the scripted HTTP server on 127.0.0.1 port 80, and the
# client object's cancel and time-outs over it.
vx_add_gtest(cloud_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_pieces_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transport_exchange_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transport_cancel_test.cpp
  LIBS cloud_client cloud_transport testing_http_server test_support psapi
  LOCKS port80
  TIMEOUT 900)
