# Shared compile settings for every target of the project.
add_library(project_settings INTERFACE)
target_compile_options(project_settings INTERFACE -Wall -Wextra -Wpedantic)
# A section per function and object: the link drops what nothing uses and places the
# functions a start runs side by side (kavri/CMakeLists.txt).
target_compile_options(project_settings INTERFACE -ffunction-sections -fdata-sections)
# g++ 12 reports std::string appends as overlapping copies at -O3 (a known false positive).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(project_settings INTERFACE -Wno-restrict)
  # With sanitizer instrumentation it also flags values inside std::function and std::regex
  # as maybe uninitialized; the Release build keeps the warning.
  target_compile_options(project_settings INTERFACE $<$<CONFIG:Sanitize>:-Wno-maybe-uninitialized>)
endif()
if(KAVRI_WERROR)
  target_compile_options(project_settings INTERFACE -Werror)
endif()
# clang before 19 implements what libstdc++'s <expected> needs but announces an older
# concepts level, which hides std::expected; the fuzzers are built with clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(project_settings INTERFACE -Wno-macro-redefined -D__cpp_concepts=202002L)
endif()
target_compile_features(project_settings INTERFACE cxx_std_23)
target_include_directories(project_settings INTERFACE ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR})

set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
    CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_SANITIZE "${CMAKE_CXX_FLAGS_SANITIZE}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE "-fsanitize=address,undefined" CACHE STRING "" FORCE)
mark_as_advanced(CMAKE_CXX_FLAGS_SANITIZE CMAKE_C_FLAGS_SANITIZE CMAKE_EXE_LINKER_FLAGS_SANITIZE)

if(KAVRI_TESTS)
  if(CMAKE_CROSSCOMPILING OR KAVRI_PORTABLE)
    # The root of a cross or portable build holds no GoogleTest built for it: the build
    # machine's copy of its sources (Debian's libgtest-dev) is built against the root.
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
      if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest: neither in the root nor as /usr/src/googletest")
      endif()
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# kavri_startup_link(target): links a program as kavri is linked, for a cheap start (kavri
# runs on every TAB press, so start-up is its main cost); also the benchmark's reference that
# does kavri's work around a child. A static C++ runtime saves loading libstdc++, and dropping
# unused sections and the separate code segment saves mappings and page faults. Packed
# relative relocations: the loader reads a table of a few hundred bytes instead of one of tens
# of kilobytes; they need binutils 2.38 and a C library that knows them (glibc 2.36).
function(kavri_startup_link target)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections
                      -Wl,-z,noseparate-code)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KAVRI_HAVE_PACKED_RELOCS)
  if(KAVRI_HAVE_PACKED_RELOCS AND NOT KAVRI_PORTABLE)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()

# kavri_library(name SOURCES ... [DEPS ...]): one static library per folder under lib/.
function(kavri_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC project_settings ${A_DEPS})
endfunction()

# kavri_test(name SOURCES ... [DEPS ...]): a GoogleTest unit test registered with CTest.
function(kavri_test name)
  if(NOT KAVRI_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  # A renamed or missing file stops the configure instead of quietly dropping a suite.
  foreach(src IN LISTS A_SOURCES)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "${name}: ${src} does not exist")
    endif()
  endforeach()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE project_settings ${A_DEPS} GTest::gtest GTest::gtest_main)
  kavri_portable_program(${name})
  if(CMAKE_CROSSCOMPILING)
    # Run under qemu-user (cmake/Emulator.cmake); see base/emulated_test.h.
    target_compile_definitions(${name} PRIVATE KAVRI_TEST_UNDER_EMULATOR)
  endif()
  include(GoogleTest)
  # One label per test, "unit" or "unit-GROUP" (-L unit takes both): the discovery hands
  # on properties as a flat list, which cannot carry a list value.
  set(label unit)
  if(A_LABELS)
    list(JOIN A_LABELS "-" group)
    set(label unit-${group})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
endfunction()

# kavri_fuzz(name SOURCES ... [DEPS ...]): a libFuzzer target under clang with KAVRI_FUZZ;
# otherwise a replay program that runs the seed corpus fuzz/corpus/<name> as a test,
# so the target always compiles.
function(kavri_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${name})
  if(KAVRI_FUZZ)
    add_executable(${target} ${A_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${target} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    if(KAVRI_TESTS)
      add_test(NAME fuzz_replay.${name}
               COMMAND ${target} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "fuzz")
    endif()
  endif()
  target_link_libraries(${target} PRIVATE project_settings ${A_DEPS})
  kavri_portable_program(${target})
  set_property(GLOBAL APPEND PROPERTY KAVRI_FUZZ_TARGETS ${name})
endfunction()
