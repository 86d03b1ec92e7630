# Buffers, converter, code-page conversions, formatting and MD5 through Cryptdll.dll, under Wine.
vx_add_gtest(cloud_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_buffer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_converter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_tools_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_md5_test.cpp
  LIBS cloud_text)
