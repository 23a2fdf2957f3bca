# N concurrent echo-test calls from SIPp (digest, G.711 played as RTP) against
# our echo-test server and against a SIPp UAS with -rtp_echo, in one run.
#   echo_server_load [CONCURRENT] [CALLS] [CALL_MS]
add_executable(echo_server_load ${CMAKE_CURRENT_LIST_DIR}/echo_server_load.cpp)
target_link_libraries(echo_server_load PRIVATE test_support Qt6::Core)
target_include_directories(echo_server_load PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(echo_server_load PRIVATE
  REVIZERAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" REVIZERAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
revizerar_target_defaults(echo_server_load)
add_dependencies(echo_server_load revizerar-echo-server)
