# Shared helpers for the project's CMake files.

# Generators and a few tests are Python scripts.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The bridge chips' register maps: data the chip models are generated from
# and the tests check against.
set(TARNWICK_CHIPS_DIR "${PROJECT_SOURCE_DIR}/data/chips")

option(TARNWICK_TEST_PCH "Precompile the test framework and common library headers once for all tests" ON)
# Optimisation of the test executables' own code in an optimised tree (for
# example -O1; empty: the build type's).  The libraries they test keep the
# build type's optimisation; the test bodies gain little from -O2 and compile
# about a third faster without it.
set(TARNWICK_TEST_OPT "" CACHE STRING "Optimisation flag for test code (empty: the build type's)")

# The headers every test parses: the test framework and the standard headers
# the project's own headers use most.  Parsing them took about a third of each
# test object's compile time.
set(TARNWICK_TEST_PCH_HEADERS
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span>
  <string> <string_view> <thread> <unordered_map> <variant> <vector>)

# One target owns the precompiled header and every test reuses it.  It is an
# executable, so it compiles with the same flags as the tests (-fPIE, the
# sanitizers, the test framework's definitions); GCC refuses a header built
# with other flags, and -Winvalid-pch under -Werror turns that into an error
# rather than a silent slow build.
#
# GCC before 13 drops the diagnostic pragmas of a header when it loads it
# precompiled, so the three flow warnings that the standard library switches
# off around its string copies (false alarms on std::string at -O2) come back
# in every test that builds strings.  The tests turn off just those three, as
# the library's own headers do; the library code keeps them, and the sanitizer
# tree checks the tests' memory accesses at run time.
set(TARNWICK_TEST_PCH_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(TARNWICK_TEST_PCH_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

function(_tarnwick_test_pch)
  if(TARGET tw_test_pch)
    return()
  endif()
  add_executable(tw_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch_main.cpp)
  target_link_libraries(tw_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(tw_test_pch PRIVATE ${TARNWICK_TEST_PCH_HEADERS})
  _tarnwick_pch_without_timestamp(tw_test_pch)
  # The header is built with the tests' flags, or GCC refuses it.
  if(TARNWICK_TEST_OPT)
    target_compile_options(tw_test_pch PRIVATE ${TARNWICK_TEST_OPT})
  endif()
endfunction()

# Clang stamps a precompiled header with its input's modification time and
# refuses it when that changes; in a fresh clone a header served by the
# compiler cache would be refused, so clang leaves the stamp out.
function(_tarnwick_pch_without_timestamp target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# tarnwick_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>] [LABELS <labels...>] [NO_PCH])
# A GoogleTest executable registered with CTest (unless TARNWICK_TESTS is off).
# LABELS concurrency: the tests that run threads against each other, which
# the ThreadSanitizer tree builds and runs (scripts/tsan.sh).
# NO_PCH: without the shared precompiled header (for code built with other
# flags, such as Qt's -fPIC).
# Sources that name TARNWICK_SOURCE_DIR get it defined.
function(tarnwick_test name)
  cmake_parse_arguments(T "NO_PCH" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARNWICK_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(TARNWICK_TEST_OPT)
    target_compile_options(${name} PRIVATE ${TARNWICK_TEST_OPT})
  endif()
  if(TARNWICK_TEST_PCH AND NOT T_NO_PCH)
    _tarnwick_test_pch()
    target_precompile_headers(${name} REUSE_FROM tw_test_pch)
    target_compile_options(${name} PRIVATE ${TARNWICK_TEST_PCH_OPTIONS})
  endif()
  # Only the sources that use the checkout's paths get them, so the other
  # test objects compile the same in every clone and the compiler cache serves
  # them.
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(READ ${abs} text)
    string(FIND "${text}" "TARNWICK_SOURCE_DIR" uses)
    if(NOT uses EQUAL -1)
      set_property(SOURCE ${abs} APPEND PROPERTY COMPILE_DEFINITIONS TARNWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tarnwick_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <dirs...>])
# A libFuzzer target, built only in a fuzz tree (clang, TARNWICK_FUZZ=ON).
function(tarnwick_fuzzer name)
  cmake_parse_arguments(F "" "" "CORPUS;SOURCES;LIBS" ${ARGN})
  if(NOT TARNWICK_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # scripts/fuzz.sh reads one line per target: executable|seed corpus (relative to the source tree)
  # CORPUS may name several directories; they are joined with commas.
  string(REPLACE ";" "," corpus "${F_CORPUS}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${name}.txt CONTENT "$<TARGET_FILE:${name}>|${corpus}\n")
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# tarnwick_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# A C program on the shared library: instrumented builds link it with the
# C++ driver, which brings the C++ parts of the sanitizer runtimes the
# library's code needs.
function(tarnwick_c_program_on_library target)
  if(TARNWICK_SANITIZE OR TARNWICK_TSAN OR TARNWICK_FUZZ)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()

function(tarnwick_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARNWICK_BENCH OR TARNWICK_FUZZ OR TARNWICK_SANITIZE OR TARNWICK_TSAN)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# tarnwick_library_pch()
# Called once after every directory is added.  In builds without optimisation
# (the sanitizer tree) the project's static libraries share one precompiled
# header of the standard headers they use most: parsing those was half of each
# library object's compile time there.  Optimised builds keep compiling the
# libraries without it, because GCC before 13 loses the standard library's
# own warning pragmas from a precompiled header and its string copies would
# then raise false flow warnings in library code; those builds (and the fuzz
# tree) also prove that every library file includes what it uses.  A library
# with compile options of its own (say, other code generation flags) is left
# alone, as the shared header would not fit it.
option(TARNWICK_LIB_PCH "Precompiled standard headers for the libraries in builds without optimisation" ON)
set(TARNWICK_LIB_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span>
  <string> <string_view> <thread> <unordered_map> <variant> <vector>)

function(_tarnwick_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tarnwick_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tarnwick_library_pch)
  if(NOT TARNWICK_LIB_PCH)
    return()
  endif()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  _tarnwick_targets_below(${PROJECT_SOURCE_DIR} targets)
  add_library(tw_lib_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/lib_pch.cpp)
  target_precompile_headers(tw_lib_pch PRIVATE ${TARNWICK_LIB_PCH_HEADERS})
  # Every target starts with the project's options; one that has others gets
  # no shared header.
  get_target_property(common tw_lib_pch COMPILE_OPTIONS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(options ${t} COMPILE_OPTIONS)
    if(type STREQUAL "STATIC_LIBRARY" AND "${options}" STREQUAL "${common}")
      target_precompile_headers(${t} REUSE_FROM tw_lib_pch)
    endif()
  endforeach()
  _tarnwick_pch_without_timestamp(tw_lib_pch)
endfunction()

# tw_version: the header with TARNWICK_VERSION for the programs' --version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/tarnwick_version.h @ONLY)
add_library(tw_version INTERFACE)
target_include_directories(tw_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# Installed places (GNUInstallDirs); the install rules are in cmake/Install.cmake.
include(GNUInstallDirs)
set(TARNWICK_INSTALL_KERNELC_INCLUDEDIR ${CMAKE_INSTALL_DATADIR}/tarnwick/kernelc-include)
set(TARNWICK_INSTALL_FULL_KERNELC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX}/${TARNWICK_INSTALL_KERNELC_INCLUDEDIR})
