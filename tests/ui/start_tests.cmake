# Tests of the program start, main window, start and progress panels.
revizerar_add_test(NAME ui_command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
                   LIBS app_gui LABELS sanitize)
revizerar_add_test(NAME ui_login_rule_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_rule_test.cpp
                   LIBS ui LABELS sanitize)
revizerar_add_test(NAME ui_main_frame_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_frame_test.cpp
                   LIBS app_gui TIMEOUT 400)
add_dependencies(ui_main_frame_test revizerar revizerar-echo-server)
target_compile_definitions(ui_main_frame_test PRIVATE REVIZERAR_GUI="$<TARGET_FILE:revizerar>"
                                                      REVIZERAR_ECHO_SERVER="$<TARGET_FILE:revizerar-echo-server>")
revizerar_add_test(NAME ui_panels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels_test.cpp LIBS ui LABELS sanitize)
