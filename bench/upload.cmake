# A 1 MiB form posted over TLS to a local server by our client and by curl.
add_executable(upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload_bench.cpp)
target_link_libraries(upload_bench PRIVATE report_http OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
revizerar_target_defaults(upload_bench)
