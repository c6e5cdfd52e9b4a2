# Shared helpers for the project's CMake files.

set(TARNWICK_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "Directory with the chip register maps")

# tarnwick_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>])
# A GoogleTest executable registered with CTest.  Not built in fuzz trees.
# Sources that name TARNWICK_SOURCE_DIR or TARNWICK_SHARED_DIR get them defined.
function(tarnwick_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(TARNWICK_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Only the sources that use the checkout's paths get them, so the other
  # test objects compile the same in every clone and the compiler cache serves
  # them.
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(READ ${abs} text)
    string(REGEX MATCH "TARNWICK_(SOURCE|SHARED)_DIR" uses "${text}")
    if(uses)
      set_property(SOURCE ${abs} APPEND PROPERTY COMPILE_DEFINITIONS
                   TARNWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TARNWICK_SHARED_DIR="${TARNWICK_SHARED_DIR}")
    endif()
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# tarnwick_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <dirs...>])
# A libFuzzer target, built only in the fuzz tree (clang, TARNWICK_FUZZ=ON).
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
function(tarnwick_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARNWICK_BENCH OR TARNWICK_FUZZ OR TARNWICK_SANITIZE)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
