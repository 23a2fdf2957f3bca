# Tests of the result panel, tooltip, recommendations window and report dialog.
revizerar_add_test(NAME result_panel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_panel_test.cpp
                   LIBS ui LABELS sanitize TIMEOUT 60)
add_dependencies(result_panel_test bundle_enu)
target_compile_definitions(result_panel_test PRIVATE ENGLISH_BUNDLE="${PROJECT_BINARY_DIR}/app/revizerarENU.rcc")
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
# A real run against the echo-test server on 127.0.0.13:5060, shown in the
# panel and sent to the loopback receiver.
revizerar_add_test(NAME result_end_to_end_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_end_to_end_test.cpp
                   LIBS ui app_common TIMEOUT 240)
target_include_directories(result_end_to_end_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/report)
add_dependencies(result_end_to_end_test revizerar-echo-server)
target_compile_definitions(result_end_to_end_test PRIVATE REVIZERAR_ECHO_SERVER="$<TARGET_FILE:revizerar-echo-server>")
# The save button against a read-only folder and a full disk: tmpfs mounts in
# a mount namespace of the test's own (root; without it, a folder closed by
# its mode, and no full disk).
revizerar_add_test(NAME result_save_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_save_test.cpp LIBS ui TIMEOUT 60)
