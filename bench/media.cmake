# The engine's send pacing measured at a receiver on loopback, next to SIPp
# playing a G.711 capture to the same receiver at the same time, and the
# engine's CPU time per call second.
#   media_bench [SECONDS]
add_executable(media_bench ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
target_link_libraries(media_bench PRIVATE media media_engine_core test_support Qt6::Core)
target_include_directories(media_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(media_bench PRIVATE REVIZERAR_PLUGIN_DIR="${CMAKE_BINARY_DIR}/app/plugins")
revizerar_target_defaults(media_bench)
add_dependencies(media_bench revizerar_media_engine)
