# ICMP echo round trips through our layer against iputils ping, in a pair of
# network namespaces the program makes and removes (needs root).
#   icmp_bench [REQUESTS]
add_executable(icmp_bench ${CMAKE_CURRENT_LIST_DIR}/icmp_bench.cpp)
target_link_libraries(icmp_bench PRIVATE platform test_support Qt6::Core)
revizerar_target_defaults(icmp_bench)
