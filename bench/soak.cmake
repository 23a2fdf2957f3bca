# The whole check sequence 100 times in one process against the echo-test
# server on loopback, with the process's descriptors, threads and memory
# after the first and the last run.
#   soak [RUNS]
add_executable(soak ${CMAKE_CURRENT_LIST_DIR}/soak.cpp)
target_link_libraries(soak PRIVATE soak_run Qt6::Core)
target_compile_definitions(soak PRIVATE REVIZERAR_ECHO_SERVER="$<TARGET_FILE:revizerar-echo-server>"
                                        REVIZERAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(soak revizerar-echo-server revizerar_media_engine)
revizerar_target_defaults(soak)
