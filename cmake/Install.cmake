# Installation and the Debian package.
#
# Layout below the prefix (/usr in the package):
#   lib/revizerar/                 the program folder: each program, its language
#                                  bundles (revizerarENU.rcc ...) and plugins/
#   bin/<program>                  a relative link into the program folder
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1,
#   share/doc/revizerar, lib/systemd/system
#
# Include this file after every target is defined: it installs whichever of
# the programs, the media engine plugin and the bundles this build has.

# Installing builds nothing by itself: the Makefile builds the target
# `programs` (and make test everything) before it installs or packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(GZIP_PROGRAM gzip REQUIRED)

set(pkg_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out}/bin ${pkg_out}/man)
set(pkg_outputs)

# The programs, each with its link in bin/.
set(REVIZERAR_INSTALLED_PROGRAMS)
foreach(program revizerar revizerar-cli revizerar-echo-server)
  if(TARGET ${program})
    list(APPEND REVIZERAR_INSTALLED_PROGRAMS ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${REVIZERAR_PROGRAM_DIR})
    file(RELATIVE_PATH link_target ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
         ${CMAKE_INSTALL_PREFIX}/${REVIZERAR_PROGRAM_DIR}/${program})
    file(CREATE_LINK ${link_target} ${pkg_out}/bin/${program} SYMBOLIC)
    install(FILES ${pkg_out}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})

    configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${program}.1 ${pkg_out}/man/${program}.1 @ONLY)
    add_custom_command(
      OUTPUT ${pkg_out}/man/${program}.1.gz
      COMMAND ${GZIP_PROGRAM} -9nf ${pkg_out}/man/${program}.1 -c > ${pkg_out}/man/${program}.1.gz
      DEPENDS ${pkg_out}/man/${program}.1
      VERBATIM)
    list(APPEND pkg_outputs ${pkg_out}/man/${program}.1.gz)
    install(FILES ${pkg_out}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The media engine plugin: every loadable library defined in media/engine.
set(REVIZERAR_INSTALLED_PLUGINS)
get_property(media_subdirs DIRECTORY ${PROJECT_SOURCE_DIR}/media PROPERTY SUBDIRECTORIES)
if(${PROJECT_SOURCE_DIR}/media/engine IN_LIST media_subdirs)
  get_property(engine_targets DIRECTORY ${PROJECT_SOURCE_DIR}/media/engine PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS engine_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
      list(APPEND REVIZERAR_INSTALLED_PLUGINS ${target})
      install(TARGETS ${target} LIBRARY DESTINATION ${REVIZERAR_PROGRAM_DIR}/plugins)
    endif()
  endforeach()
endif()

# The language bundles: those made with revizerar_add_language_bundle() under a
# program's bundle name, and any revizerarLNG.rcc built beside the programs.
get_property(REVIZERAR_INSTALLED_BUNDLES GLOBAL PROPERTY REVIZERAR_LANGUAGE_BUNDLES)
get_property(bundle_targets GLOBAL PROPERTY REVIZERAR_LANGUAGE_BUNDLE_TARGETS)
install(FILES ${REVIZERAR_INSTALLED_BUNDLES} DESTINATION ${REVIZERAR_PROGRAM_DIR})
install(CODE "
  file(GLOB bundles \"${PROJECT_BINARY_DIR}/app/revizerar[A-Z][A-Z][A-Z].rcc\"
                    \"${PROJECT_BINARY_DIR}/resources/revizerar[A-Z][A-Z][A-Z].rcc\")
  foreach(known IN ITEMS ${REVIZERAR_INSTALLED_BUNDLES})
    list(REMOVE_ITEM bundles \${known})
  endforeach()
  if(bundles)
    file(INSTALL \${bundles} DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${REVIZERAR_PROGRAM_DIR}\")
  endif()")

# Icons of the freedesktop theme, drawn from icon 10001.
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icon_files)
foreach(size IN LISTS icon_sizes)
  list(APPEND icon_files ${pkg_out}/icons/${size}x${size}/revizerar.png)
  install(FILES ${pkg_out}/icons/${size}x${size}/revizerar.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_command(
  OUTPUT ${icon_files}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/resources/make_media.py --icons ${pkg_out}/icons ${icon_sizes}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/make_media.py
  COMMENT "Drawing the theme icons")
list(APPEND pkg_outputs ${icon_files})

# The desktop entry and the AppStream description belong to the desktop program.
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.revizerar.Revizerar.metainfo.xml
               ${pkg_out}/org.revizerar.Revizerar.metainfo.xml @ONLY)
if(TARGET revizerar)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/revizerar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${pkg_out}/org.revizerar.Revizerar.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The echo-test server's unit: installed, never enabled by the package.
# Its ExecStart names /usr/bin, the package's; another prefix is written in
# when it is installed.
if(TARGET revizerar-echo-server)
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/packaging/revizerar-echo-server.service\" unit)
    string(REPLACE \"ExecStart=/usr/bin/\" \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\" unit \"\${unit}\")
    file(WRITE \"${pkg_out}/unit/revizerar-echo-server.service\" \"\${unit}\")
    file(INSTALL \"${pkg_out}/unit/revizerar-echo-server.service\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")")
endif()

# Copyright and changelog where Debian looks for them.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${pkg_out}/changelog @ONLY)
add_custom_command(
  OUTPUT ${pkg_out}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nf ${pkg_out}/changelog -c > ${pkg_out}/changelog.gz
  DEPENDS ${pkg_out}/changelog
  VERBATIM)
list(APPEND pkg_outputs ${pkg_out}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${REVIZERAR_PACKAGE_NAME})

# An edge configuration for providers that run several echo-test servers
# behind one address (Kamailio's dispatcher), in the documentation's examples.
install(FILES ${PROJECT_SOURCE_DIR}/tools/examples/kamailio-echo-dispatcher.cfg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${REVIZERAR_PACKAGE_NAME}/examples)

add_custom_target(packaging_files ALL DEPENDS ${pkg_outputs})

# `programs`: what running and installing need, without the tests.
add_custom_target(programs)
add_dependencies(programs packaging_files ${REVIZERAR_INSTALLED_PROGRAMS} ${REVIZERAR_INSTALLED_PLUGINS}
                 ${bundle_targets})

# The Debian package: make package (cpack -G DEB in the build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${REVIZERAR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quendra")
set(CPACK_PACKAGE_CONTACT ${REVIZERAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "connection quality test for a SIP telephony service")
# The synopsis comes from the summary; this is the extended description.
set(package_programs " - revizerar-cli, the console program;")
if(TARGET revizerar)
  set(package_programs " - revizerar, the desktop program;\n${package_programs}")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Revizerar checks whether this computer can use a hosted SIP telephony
service well: it pings the service host, traces the route to it, checks
the sound devices and places SIP test calls over TCP and UDP to the
service's echo-test account. Every check is rated, failed ones come with
advice, and the running log can be sent to the support team.
.
The package holds these programs:
${package_programs}
 - revizerar-echo-server, the service's echo-test account on this machine.
They share one program folder with the language bundles and the plugins.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
if(TARGET revizerar)
  # Qt's platform plugins, without which the window cannot open, and Qt's own
  # texts (file dialog, message box buttons, context menus) in the window's
  # language.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins, qt6-translations-l10n")
endif()
if(REVIZERAR_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${REVIZERAR_PACKAGE_HOMEPAGE})
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
