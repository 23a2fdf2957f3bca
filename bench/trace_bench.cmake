# Our route trace against traceroute -I -q 3 through three kernel routers in
# network namespaces the program makes and removes (needs root).
#   trace_bench [ROUNDS]
add_executable(trace_bench ${CMAKE_CURRENT_LIST_DIR}/trace_bench.cpp)
target_link_libraries(trace_bench PRIVATE probes test_support Qt6::Core)
revizerar_target_defaults(trace_bench)
