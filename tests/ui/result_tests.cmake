# Tests of the result panel, tooltip, recommendations window and report dialog.
if(TARGET ui)
  revizerar_add_test(NAME result_panel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_panel_test.cpp
                     LIBS ui LABELS sanitize TIMEOUT 60)
endif()
# The save and send buttons against the upload receiver and the mail stand-in
# of the delivery tests.
if(TARGET ui AND EXISTS ${PROJECT_SOURCE_DIR}/report/transport_sources.cmake)
  revizerar_add_test(NAME result_send_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_send_test.cpp
                     LIBS ui LABELS sanitize TIMEOUT 120)
  target_include_directories(result_send_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/report)
endif()
if(TARGET ui)
  revizerar_add_test(NAME result_windows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_windows_test.cpp
                     LIBS ui LABELS sanitize TIMEOUT 60)
endif()
