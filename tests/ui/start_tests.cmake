# Tests of the program start, main window, start and progress panels.
revizerar_add_test(NAME ui_command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
                   LIBS app_gui LABELS sanitize)
revizerar_add_test(NAME ui_login_rule_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_rule_test.cpp
                   LIBS ui LABELS sanitize)
