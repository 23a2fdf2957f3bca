# Upload transport tests. The peers are real: openssl s_server, the HTTP test
# server of this folder (python3), certificates made by the openssl command.
add_library(transport_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/transport_test_support.h ${CMAKE_CURRENT_LIST_DIR}/transport_test_support.cpp)
target_link_libraries(transport_test_support PUBLIC Qt6::Core)
target_include_directories(transport_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(transport_test_support PRIVATE REVIZERAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
revizerar_target_defaults(transport_test_support)

revizerar_add_test(NAME tls_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_socket_test.cpp
  LIBS report transport_test_support TIMEOUT 120 LABELS "sanitize;threads")
revizerar_add_test(NAME http_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS report transport_test_support TIMEOUT 120 LABELS "sanitize;threads")
revizerar_add_test(NAME multipart_form_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/multipart_form_test.cpp
  LIBS report transport_test_support TIMEOUT 120 LABELS "sanitize;threads")
revizerar_add_test(NAME download_http_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_http_client_test.cpp
  LIBS report transport_test_support TIMEOUT 120 LABELS "sanitize;threads")
revizerar_add_test(NAME http_parsing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_parsing_test.cpp
  LIBS report LABELS "sanitize")
# The parser's source is compiled into the target so that the fuzzer sees its
# coverage (the report library is built without the fuzzer's instrumentation).
revizerar_add_fuzz_target(NAME http_response_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_response_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/report/http_response_parser.cpp
  LIBS report CORPUS tests/data/http)
