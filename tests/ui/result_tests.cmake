# Tests of the result panel, tooltip, recommendations window and report dialog.
revizerar_add_test(NAME result_panel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_panel_test.cpp
                   LIBS ui LABELS sanitize TIMEOUT 60)
# The save and send buttons against the upload receiver and the mail stand-in
# of the delivery tests.
# About 10 s alone; the margin is for a loaded machine and the sanitizer builds.
revizerar_add_test(NAME result_send_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_send_test.cpp
                   LIBS ui LABELS sanitize threads TIMEOUT 240)
target_include_directories(result_send_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/report)
revizerar_add_test(NAME result_windows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_windows_test.cpp
                   LIBS ui LABELS sanitize TIMEOUT 60)
# The dialog and menu resource readers take any bytes of a bundle file.
revizerar_add_fuzz_target(NAME window_resource_fuzz SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/window_resource_fuzz.cpp
                          LIBS ui CORPUS tests/data/dialog)
add_test(NAME window_resource_fuzz_menu_replay COMMAND window_resource_fuzz_replay ${PROJECT_SOURCE_DIR}/tests/data/menu)
set_tests_properties(window_resource_fuzz_menu_replay PROPERTIES TIMEOUT 120 LABELS sanitize)
# Screenshots of the result panel and its windows: `cmake --build build --target result_screenshots`
# writes them to build/screenshots/.
add_executable(result_screenshot_writer ${CMAKE_CURRENT_LIST_DIR}/result_screenshots.cpp)
target_link_libraries(result_screenshot_writer PRIVATE ui Qt6::Test)
target_include_directories(result_screenshot_writer PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
revizerar_target_defaults(result_screenshot_writer TESTS)
add_custom_target(result_screenshots
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:result_screenshot_writer>
          ${PROJECT_BINARY_DIR}/screenshots
  DEPENDS result_screenshot_writer
  COMMENT "Writing screenshots of the result panel and its windows")
# A real run against the echo-test server on 127.0.0.13:5060, shown in the
# panel and sent to the loopback receiver.
revizerar_add_test(NAME result_end_to_end_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_end_to_end_test.cpp
                   LIBS ui app_common TIMEOUT 240)
target_include_directories(result_end_to_end_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/report)
add_dependencies(result_end_to_end_test revizerar-echo-server)
target_compile_definitions(result_end_to_end_test PRIVATE REVIZERAR_ECHO_SERVER="$<TARGET_FILE:revizerar-echo-server>")
