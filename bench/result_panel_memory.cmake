# Resident memory of the result panel over repeated runs in one process.
add_executable(result_panel_memory_bench ${CMAKE_CURRENT_LIST_DIR}/result_panel_memory_bench.cpp)
target_link_libraries(result_panel_memory_bench PRIVATE ui)
revizerar_target_defaults(result_panel_memory_bench)
