# Shared build rules: every folder declares its targets through these functions.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(HFM_COMMON_WARNINGS -Wall -Wextra -Wpedantic)
# g++ 12 reports std::optional members of aggregates as maybe-uninitialized at -O2 and above.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND HFM_COMMON_WARNINGS -Wno-maybe-uninitialized)
  # ...and std::string operations as overlapping copies (-Wrestrict) at -O3.
  list(APPEND HFM_COMMON_WARNINGS -Wno-restrict)
endif()
if(HFM_WERROR)
  list(APPEND HFM_COMMON_WARNINGS -Werror)
endif()
# Static libraries are thin: they name their objects instead of copying them.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
# Debug information is written compressed: the test builds take half the disk.
if(CMAKE_BUILD_TYPE MATCHES "Debug|RelWithDebInfo")
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
set(HFM_SANITIZE_FLAGS)
if(HFM_SANITIZE)
  # No vptr check: it reads a vtable's memory through a pipe, and a process out of
  # descriptors (as the relay's flood test runs it) then reports every check as a bad vptr.
  set(HFM_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  add_compile_options(${HFM_SANITIZE_FLAGS})
  add_link_options(${HFM_SANITIZE_FLAGS})
endif()
if(HFM_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Adds every sub-folder that has a CMakeLists.txt, so folders never edit their parent.
function(hfm_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# hfm_library(NAME SOURCES a.cpp ... DEPS target ... [SYSTEM_DEPS target ...])
function(hfm_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${HFM_COMMON_WARNINGS})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# hfm_test(NAME SOURCES a_test.cpp ... DEPS target ... [LABELS l ...])
function(hfm_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${HFM_COMMON_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    HFM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    HFM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    HFM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} hfm_test_main)
  add_test(NAME ${name} COMMAND ${name})
  set_property(GLOBAL APPEND PROPERTY HFM_TEST_PROGRAMS ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "HFM_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    LABELS "unit;${A_LABELS}")
endfunction()

# Every test program declared, one a line, in test-programs.txt of the build tree, written
# once the whole tree is read: the test command checks each is registered with ctest.
function(hfm_write_test_programs)
  get_property(programs GLOBAL PROPERTY HFM_TEST_PROGRAMS)
  list(SORT programs)
  list(JOIN programs "\n" text)
  file(WRITE ${PROJECT_BINARY_DIR}/test-programs.txt "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL hfm_write_test_programs)

# hfm_bench(NAME SOURCES ... DEPS ...)
function(hfm_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE HFM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HFM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

# hfm_fuzz(NAME SOURCES ... DEPS ...): a libFuzzer target (clang, HFM_BUILD_FUZZ).
function(hfm_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY HFM_FUZZ_TARGETS ${name})
endfunction()
