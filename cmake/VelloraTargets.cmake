# Per-target settings shared by every library, program and test of the project.

set(VELLORA_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/../shared/testdata" CACHE PATH
    "Public test-image suites used by the tests when present")
set(VELLORA_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/tests/fixtures")

# The include root of the folder a target's layer lives in (platform, raster,
# imageio, ocr, scan, app, cli, tests, bench, fuzz): a folder in the build tree
# holding one link, named after the layer, to the layer's sources. A target sees
# its own layer and the roots of what it links, so an include of a layer it does
# not link fails to compile.
function(vellora_layer_root target)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" layer "${folder}")
  if(layer STREQUAL "")
    message(FATAL_ERROR "${target} is not in a layer's folder of the source tree")
  endif()
  set(root ${CMAKE_BINARY_DIR}/layer-roots/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

function(vellora_settings target)
  vellora_layer_root(${target})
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

# A library of one layer: explicit sources, its layer's root on the include path.
function(vellora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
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
