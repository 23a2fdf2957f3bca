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
revizerar_add_test(NAME ui_panels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels_test.cpp LIBS ui LABELS sanitize threads)
revizerar_add_test(NAME ui_language_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/language_test.cpp LIBS app_gui
                   LABELS sanitize)
add_dependencies(ui_language_test bundle_enu test_bundle_enu)
target_compile_definitions(ui_language_test PRIVATE ENGLISH_BUNDLE="${PROJECT_BINARY_DIR}/app/revizerarENU.rcc"
                                                    SHORT_BUNDLE="${PROJECT_BINARY_DIR}/tests/engine/test_bundle_enu.rcc")
# Real program under Xvfb; `make screenshots` runs it and copies the pictures.
revizerar_add_test(NAME ui_screenshots_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screenshots_test.cpp
                   LIBS Qt6::Gui TIMEOUT 600)
add_dependencies(ui_screenshots_test revizerar revizerar-echo-server bundle_enu)
target_compile_definitions(ui_screenshots_test PRIVATE REVIZERAR_GUI="$<TARGET_FILE:revizerar>"
                                                       REVIZERAR_ECHO_SERVER="$<TARGET_FILE:revizerar-echo-server>")
# The command line and the login rule under libFuzzer; the seeds replay as tests.
revizerar_add_fuzz_target(NAME command_line_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/app/command_line.cpp LIBS Qt6::Core CORPUS tests/data/ui/command_line)
revizerar_add_fuzz_target(NAME login_rule_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_rule_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/ui/reg_exp_helper.cpp LIBS Qt6::Widgets CORPUS tests/data/ui/login)
