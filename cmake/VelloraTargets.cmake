# Per-target settings shared by every library, program and test of the project.

set(VELLORA_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/../shared/testdata" CACHE PATH
    "Public test-image suites used by the tests when present")
set(VELLORA_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/tests/fixtures")

function(vellora_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(VELLORA_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(VELLORA_FUZZ)
    target_compile_options(${target} PRIVATE
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# A library of one layer: explicit sources, its folder's parent on the include path.
function(vellora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  vellora_settings(${name})
endfunction()

# One GoogleTest program, registered with CTest under its own name.
function(vellora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  find_package(GTest REQUIRED)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELLORA_TESTDATA_DIR="${VELLORA_TESTDATA_DIR}"
    VELLORA_FIXTURES_DIR="${VELLORA_FIXTURES_DIR}")
  vellora_settings(${name})
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# One Google Benchmark program.
function(vellora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
  vellora_settings(${name})
endfunction()

# One libFuzzer harness; its seed corpus lives in fuzz/corpus/<name>.
function(vellora_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  vellora_settings(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
