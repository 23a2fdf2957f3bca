# Tests of the start and progress panels and the login rule.
revizerar_add_test(NAME ui_login_rule_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_rule_test.cpp
                   LIBS ui LABELS sanitize)
revizerar_add_test(NAME ui_panels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels_test.cpp LIBS ui LABELS sanitize threads)
# The login rule under libFuzzer; the seeds replay as a test.
revizerar_add_fuzz_target(NAME login_rule_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_rule_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/ui/reg_exp_helper.cpp LIBS Qt6::Widgets CORPUS tests/data/ui/login)
