# Tests of the result panel, tooltip, recommendations window and report dialog.
if(TARGET ui)
  revizerar_add_test(NAME result_panel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_panel_test.cpp
                     LIBS ui LABELS sanitize TIMEOUT 60)
endif()
