# Shared build settings for every target of our own.

set(REVIZERAR_SANITIZE_FLAGS "")
if(REVIZERAR_ASAN)
  set(REVIZERAR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(REVIZERAR_TSAN)
  set(REVIZERAR_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

# What we ship is hardened as Debian hardens its own packages: checked
# buffer functions where the compiler can see the sizes, stack protection,
# and relocations bound at start and then made read-only. The sanitizer and
# fuzzing builds do without: they check all of that and more themselves.
set(REVIZERAR_HARDENING_COMPILE_FLAGS "")
set(REVIZERAR_HARDENING_LINK_FLAGS "")
if(NOT REVIZERAR_ASAN AND NOT REVIZERAR_TSAN AND NOT REVIZERAR_FUZZ)
  set(REVIZERAR_HARDENING_COMPILE_FLAGS -fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  set(REVIZERAR_HARDENING_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)
endif()

# Warnings are errors in our own code only; Qt's and the system's headers come in as system includes.
# Program code converts 8-bit text to QString only on purpose (QT_NO_CAST_FROM_ASCII);
# tests, given TESTS, may write plain literals.
function(revizerar_target_defaults target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-error=deprecated-declarations
                                           ${REVIZERAR_SANITIZE_FLAGS} ${REVIZERAR_HARDENING_COMPILE_FLAGS})
  target_link_options(${target} PRIVATE ${REVIZERAR_SANITIZE_FLAGS} ${REVIZERAR_HARDENING_LINK_FLAGS})
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
  if(NOT ARG_TESTS)
    target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII)
  endif()
endfunction()

# One library target per source folder.
function(revizerar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  revizerar_target_defaults(${name})
endfunction()

# A test program with a time-out (seconds), labels, and the offscreen Qt platform.
#   revizerar_add_test(NAME x SOURCES a.cpp LIBS engine TIMEOUT 60 LABELS sanitize;root)
function(revizerar_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ARGS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  if(REVIZERAR_TSAN)
    target_sources(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/tsan_options.cpp)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} Qt6::Test)
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  revizerar_target_defaults(${ARG_NAME} TESTS)
  target_compile_definitions(${ARG_NAME} PRIVATE
    REVIZERAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" REVIZERAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  revizerar_add_test_run(NAME ${ARG_NAME} PROGRAM ${ARG_NAME} TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
                         ARGS ${ARG_ARGS} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# One more CTest test of a test program already made by revizerar_add_test,
# with arguments of its own (for instance some of its test functions):
#   revizerar_add_test_run(NAME x_part PROGRAM x TIMEOUT 300 LABELS root ARGS FunctionA FunctionB)
function(revizerar_add_test_run)
  cmake_parse_arguments(ARG "" "NAME;PROGRAM;TIMEOUT" "LABELS;ARGS;ENVIRONMENT" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_PROGRAM} ${ARG_ARGS})
  # COST: with no timings of an earlier run (a fresh clone), CTest starts the
  # tests in order of cost; the ones given long time-outs are the long ones,
  # and starting them first keeps them from running on alone at the end.
  set_tests_properties(${ARG_NAME} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    COST ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}")
endfunction()

# A libFuzzer target. With REVIZERAR_FUZZ (a clang build) it becomes a fuzzer
# executable NAME; in every build its seed corpus is replayed as the test
# NAME_replay, so the seeds run under the sanitizers too. Each target is listed
# in <build>/fuzz_targets/NAME (its executable and seed folder), which
# scripts/fuzz.sh reads to find every target; the list is made anew by each
# configure.
#   revizerar_add_fuzz_target(NAME sip_framing_fuzz SOURCES f.cpp LIBS sip CORPUS tests/data/sip)
file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/fuzz_targets)
function(revizerar_add_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(REVIZERAR_FUZZ)
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
    target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
    revizerar_target_defaults(${ARG_NAME})
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets/${ARG_NAME}
         CONTENT "$<TARGET_FILE:${ARG_NAME}>\n${PROJECT_SOURCE_DIR}/${ARG_CORPUS}\n")
  endif()
  add_executable(${ARG_NAME}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_link_libraries(${ARG_NAME}_replay PRIVATE ${ARG_LIBS})
  target_include_directories(${ARG_NAME}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  revizerar_target_defaults(${ARG_NAME}_replay)
  add_test(NAME ${ARG_NAME}_replay COMMAND ${ARG_NAME}_replay ${PROJECT_SOURCE_DIR}/${ARG_CORPUS})
  set_tests_properties(${ARG_NAME}_replay PROPERTIES TIMEOUT 120 LABELS sanitize)
endfunction()
