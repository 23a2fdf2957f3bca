# The English (United States) bundle revizerarENU.rcc, built beside the
# desktop program. Its string table must have every id of the default table
# with the same printf conversions; the build fails otherwise. Icon and sound
# are the default bundle's, since a bundle replaces the whole default one.
set(ENU_SRC ${CMAKE_CURRENT_LIST_DIR})
set(ENU_DIR ${CMAKE_CURRENT_BINARY_DIR}/bundle_enu)
set(ENU_RCC ${PROJECT_BINARY_DIR}/app/revizerarENU.rcc)
file(MAKE_DIRECTORY ${ENU_DIR})
configure_file(${ENU_SRC}/version.txt.in ${ENU_DIR}/version.txt @ONLY)
file(WRITE ${ENU_DIR}/bundle.qrc.in [=[<!DOCTYPE RCC><RCC version="1.0">
<qresource prefix="/revizerar">
  <file alias="strings.txt">strings.txt</file>
  <file alias="version.txt">version.txt</file>
  <file alias="WAVE/102">sound102.wav</file>
  <file alias="ICON/10001">icon10001.png</file>
  <file alias="DIALOG/1029">DIALOG_1029.json</file>
  <file alias="MENU/1031">MENU_1031.json</file>
</qresource>
</RCC>
]=])
configure_file(${ENU_DIR}/bundle.qrc.in ${ENU_DIR}/bundle.qrc COPYONLY)
add_custom_command(
  OUTPUT ${ENU_RCC}
  COMMAND stringtable_check ${ENU_SRC}/strings.txt ${CMAKE_CURRENT_SOURCE_DIR}/bundle/strings.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${ENU_SRC}/strings.txt ${ENU_SRC}/DIALOG_1029.json ${ENU_SRC}/MENU_1031.json
          ${BUNDLE_DIR}/sound102.wav ${BUNDLE_DIR}/icon10001.png ${ENU_DIR}/
  COMMAND Qt6::rcc --binary ${ENU_DIR}/bundle.qrc -o ${ENU_RCC}
  DEPENDS ${ENU_SRC}/strings.txt ${ENU_SRC}/DIALOG_1029.json ${ENU_SRC}/MENU_1031.json
          ${CMAKE_CURRENT_SOURCE_DIR}/bundle/strings.txt ${ENU_DIR}/version.txt ${ENU_DIR}/bundle.qrc
          ${BUNDLE_DIR}/sound102.wav ${BUNDLE_DIR}/icon10001.png stringtable_check
  COMMENT "Building the English bundle revizerarENU.rcc")
add_custom_target(bundle_enu ALL DEPENDS ${ENU_RCC})
# Installed beside the programs with the other language bundles.
set_property(GLOBAL APPEND PROPERTY REVIZERAR_LANGUAGE_BUNDLES ${ENU_RCC})
set_property(GLOBAL APPEND PROPERTY REVIZERAR_LANGUAGE_BUNDLE_TARGETS bundle_enu)
