# Upload transport: TLS socket, HTTP client and request runner, multipart form.
list(APPEND REPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/http_url.h ${CMAKE_CURRENT_LIST_DIR}/http_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_request_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/http_response_parser.h ${CMAKE_CURRENT_LIST_DIR}/http_response_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_evt_sync_socket.h ${CMAKE_CURRENT_LIST_DIR}/secure_evt_sync_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_http_evt_sync_socket.h ${CMAKE_CURRENT_LIST_DIR}/secure_http_evt_sync_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_auth_info.h ${CMAKE_CURRENT_LIST_DIR}/proxy_auth_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_http_client.h ${CMAKE_CURRENT_LIST_DIR}/secure_http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_http_client.h ${CMAKE_CURRENT_LIST_DIR}/download_http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_part_map.h ${CMAKE_CURRENT_LIST_DIR}/form_part_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_form_multipart.h ${CMAKE_CURRENT_LIST_DIR}/http_form_multipart.cpp
)
list(APPEND REPORT_LIBS OpenSSL::SSL OpenSSL::Crypto)
