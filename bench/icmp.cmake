# ICMP echo round trips through our layer against iputils ping, in a pair of
# network namespaces the program makes and removes (needs root).
#   icmp_bench [REQUESTS]
add_executable(icmp_bench ${CMAKE_CURRENT_LIST_DIR}/icmp_bench.cpp ${PROJECT_SOURCE_DIR}/tests/probes/netns_lab.cpp)
target_link_libraries(icmp_bench PRIVATE platform Qt6::Core)
target_include_directories(icmp_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/probes)
revizerar_target_defaults(icmp_bench)
