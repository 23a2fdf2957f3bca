# Resident memory of the desktop program's main window over a full run and
# repeated runs in one process, against the echo-test server on loopback.
#   desktop_memory_bench [REPEATS]
add_executable(desktop_memory_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_memory_bench.cpp)
target_link_libraries(desktop_memory_bench PRIVATE app_gui soak_run)
target_compile_definitions(desktop_memory_bench PRIVATE
                           REVIZERAR_ECHO_SERVER="$<TARGET_FILE:revizerar-echo-server>"
                           REVIZERAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(desktop_memory_bench revizerar-echo-server revizerar_media_engine)
revizerar_target_defaults(desktop_memory_bench)
