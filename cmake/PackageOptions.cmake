# What a brand may set for its own package (cmake -D...); see the README.
set(REVIZERAR_PROGRAM_DIR lib/revizerar CACHE STRING "The program folder, relative to the install prefix")
set(REVIZERAR_PACKAGE_NAME revizerar CACHE STRING "Name of the Debian package")
set(REVIZERAR_PACKAGE_MAINTAINER "Quendra Talkwend Support Team <support@kestrune.example>"
    CACHE STRING "Maintainer of the Debian package: name and address")
set(REVIZERAR_PACKAGE_HOMEPAGE "" CACHE STRING "Home page named in the Debian package (none when empty)")

# The string table compiled into the programs. A brand points this at its own
# copy of resources/bundle/strings.txt with its brand strings (10001-10009:
# window title, upload URL, support address, ...); every id must stay.
set(REVIZERAR_STRINGS_FILE ${PROJECT_SOURCE_DIR}/resources/bundle/strings.txt
    CACHE FILEPATH "String table of the built-in (Russian) bundle")
