# Our route trace against traceroute -I -q 3 through three kernel routers in
# network namespaces the program makes and removes (needs root).
#   trace_bench [ROUNDS]
add_executable(trace_bench ${CMAKE_CURRENT_LIST_DIR}/trace_bench.cpp ${PROJECT_SOURCE_DIR}/tests/probes/netns_lab.cpp)
target_link_libraries(trace_bench PRIVATE probes Qt6::Core)
target_include_directories(trace_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/probes)
revizerar_target_defaults(trace_bench)
