# Tests of report content and delivery: system information and header, the
# private report folder and log files, the archive, the mail hand-over and the
# send action. The Python peer (tests/report/delivery_peer.py) receives uploads
# on loopback and unpacks archives.
if(TARGET report)
  revizerar_add_test(NAME delivery_system_info_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/delivery_system_info_test.cpp
                     LIBS report LABELS sanitize TIMEOUT 60)
  # A zone fourteen hours east of UTC, so a UTC time stamp in the archive shows.
  revizerar_add_test(NAME delivery_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/delivery_files_test.cpp
                     LIBS report LABELS sanitize TIMEOUT 120 ENVIRONMENT "TZ=Pacific/Kiritimati")
  revizerar_add_test(NAME delivery_mail_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/delivery_mail_test.cpp
                     LIBS report TIMEOUT 60)
  # The send action needs the upload transport of the report library.
  if(EXISTS ${PROJECT_SOURCE_DIR}/report/transport_sources.cmake)
    revizerar_add_test(NAME delivery_send_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/delivery_send_test.cpp
                       LIBS report LABELS sanitize threads TIMEOUT 120)
  endif()
endif()
# The console's --send, run as a program of its own.
if(TARGET report AND TARGET revizerar-cli AND EXISTS ${PROJECT_SOURCE_DIR}/report/transport_sources.cmake)
  revizerar_add_test(NAME delivery_cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/delivery_cli_test.cpp
                     LIBS Qt6::Core TIMEOUT 180)
  add_dependencies(delivery_cli_test revizerar-cli)
  target_compile_definitions(delivery_cli_test PRIVATE REVIZERAR_CLI="$<TARGET_FILE:revizerar-cli>")
endif()
