# Report content and delivery: system information and report header, the log
# and result files, the zip archive, the mail hand-over and the send action.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)

list(APPEND REPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/system_info.h ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_files.h ${CMAKE_CURRENT_LIST_DIR}/report_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_archive.h ${CMAKE_CURRENT_LIST_DIR}/report_archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mapi_service.h ${CMAKE_CURRENT_LIST_DIR}/mapi_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support_sender.h ${CMAKE_CURRENT_LIST_DIR}/support_sender.cpp)
list(APPEND REPORT_LIBS PkgConfig::MINIZIP)
