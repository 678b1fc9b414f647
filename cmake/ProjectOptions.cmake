# Interface targets every project target links: language level, warnings, sanitizers.

# The linker: VINDLE_USE_LLD=ON links with lld when installed (package lld).
# It links the large sanitizer-instrumented test programs about three times
# faster than ld.bfd, but lld 14 writes the compressed debug sections of the
# objects out uncompressed: the test programs take twice the disk (a dev
# build about 46 GB instead of 27), which a machine with a shared, nearly
# full disk cannot spare. Off by default; applies to every target.
include(CheckLinkerFlag)
option(VINDLE_USE_LLD "Link with lld when it is installed" OFF)
if(VINDLE_USE_LLD)
  check_linker_flag(CXX "-fuse-ld=lld" VINDLE_HAVE_LLD)
  if(VINDLE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Shared project libraries (VINDLE_SHARED_LIBS, on in the dev preset): the
# test programs then hold only their own code and load the layers they test,
# where each of some sixty sanitizer-instrumented test programs otherwise
# carried its own copy of most of the engine and Core (about 200 MB each, a
# dev build 15 GB on a disk that others share). Every library the project
# declares STATIC becomes SHARED; the lwIP symbol lists read with nm from an
# unrenamed compilation (*_names_src) stay archives. Release and fuzz builds
# keep static libraries: the shipped programs stand alone.
option(VINDLE_SHARED_LIBS "Build the project's libraries as shared libraries" OFF)
if(VINDLE_SHARED_LIBS)
  function(add_library name kind)
    if(kind STREQUAL "STATIC" AND NOT name MATCHES "_names_src$")
      _add_library(${name} SHARED ${ARGN})
    else()
      _add_library(${name} ${kind} ${ARGN})
    endif()
  endfunction()
  # A test uses the layers below the one it links, as it did when their
  # archives came along; the linker finds them through the libraries' own
  # dependencies instead of every test naming each one. lwIP's instances
  # call back into the engine (sys_now, vc_lwip_assert), which a test of the
  # stack alone never links: an archive left those objects out, a shared
  # library keeps them, unresolved and never called. The release and fuzz
  # builds link statically and still refuse any symbol nobody defines.
  add_link_options(-Wl,--copy-dt-needed-entries -Wl,--allow-shlib-undefined)
endif()

# The language level and warnings alone (vindle_options adds the sanitizers;
# a program with sanitizers of its own, the ThreadSanitizer test, takes this).
add_library(vindle_language INTERFACE)
target_compile_features(vindle_language INTERFACE cxx_std_20)
target_compile_options(vindle_language INTERFACE
  -Wall -Wextra -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual>
  $<$<BOOL:${VINDLE_WERROR}>:-Werror>)
# g++ 12 with Boost 1.74 asio needs <utility> before Boost headers in a few places;
# BOOST_ASIO_NO_DEPRECATED keeps the interface we use small.
target_compile_definitions(vindle_language INTERFACE BOOST_ASIO_NO_DEPRECATED)
add_library(vindle_options INTERFACE)
add_library(vindle::options ALIAS vindle_options)
target_link_libraries(vindle_options INTERFACE vindle_language)

add_library(vindle_sanitizers INTERFACE)
add_library(vindle::sanitizers ALIAS vindle_sanitizers)
if(VINDLE_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(vindle_sanitizers INTERFACE ${_san})
  target_link_options(vindle_sanitizers INTERFACE ${_san})
  # Programs are position-dependent in sanitizer builds: the sanitizers'
  # metadata (over a million instrumented globals in the largest test
  # programs) then needs no relocating at all, where applying those
  # relocations took most of every start, and CTest starts one process per
  # test. The objects stay -fPIE, so Qt's function addresses still come
  # through the GOT. Release builds keep position-independent programs.
  target_link_options(vindle_sanitizers INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(VINDLE_TSAN)
  if(VINDLE_SANITIZE OR VINDLE_FUZZ)
    message(FATAL_ERROR "VINDLE_TSAN goes with no other sanitizer (cmake --preset tsan)")
  endif()
  target_compile_options(vindle_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vindle_sanitizers INTERFACE -fsanitize=thread)
endif()
if(VINDLE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VINDLE_FUZZ needs clang (cmake --preset fuzz)")
  endif()
  # Undefined behaviour stops the run as a crash does: a fuzzer (and CI's
  # smoke run) that only printed a report would go on and pass.
  target_compile_options(vindle_sanitizers INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vindle_sanitizers INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()
target_link_libraries(vindle_options INTERFACE vindle_sanitizers)

# Debug information of the project's objects in Debug builds: line tables
# only (-g1) by default, for the libraries and programs (VINDLE_DEBUG_INFO)
# and for the test programs' own objects, the unit tests and the fuzz inputs'
# replays (VINDLE_TEST_DEBUG_INFO). Sanitizer reports and crashes still name
# file and line; a debugger shows no local variables. It takes 5-10 % off a
# compile and a fifth to a quarter off its object, so the links read less.
# Empty for the build type's own flags (-g: configure with
# -DVINDLE_DEBUG_INFO= to debug the libraries with their variables); a test
# program's objects take VINDLE_TEST_DEBUG_INFO last, so it decides there.
set(VINDLE_DEBUG_INFO -g1 CACHE STRING "Debug-information flag of libraries' and programs' objects in Debug builds")
if(VINDLE_DEBUG_INFO)
  target_compile_options(vindle_language INTERFACE $<$<CONFIG:Debug>:${VINDLE_DEBUG_INFO}>)
endif()
set(VINDLE_TEST_DEBUG_INFO -g1 CACHE STRING "Debug-information flag of test programs' objects in Debug builds")
add_library(vindle_test_options INTERFACE)
add_library(vindle::test_options ALIAS vindle_test_options)
if(VINDLE_TEST_DEBUG_INFO)
  target_compile_options(vindle_test_options INTERFACE $<$<CONFIG:Debug>:${VINDLE_TEST_DEBUG_INFO}>)
endif()

# The names of the libraries `target` links, directly or through others.
# With USAGE, only those whose compile flags and headers reach `target`: its
# own libraries, then what each passes on (not a static library's private
# ones, which it carries for the link only).
function(vindle_link_closure target out)
  cmake_parse_arguments(C "USAGE" "" "" ${ARGN})
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue name)
    if(name MATCHES "^\\$<LINK_ONLY:(.+)>$")
      if(C_USAGE)
        continue()
      endif()
      set(name ${CMAKE_MATCH_1})
    endif()
    if(name MATCHES "^\\$<" OR name IN_LIST seen)
      continue()
    endif()
    # An imported target found in another folder (Qt, pkg-config's) is not
    # visible everywhere: its name counts, its own links are not followed.
    list(APPEND seen ${name})
    if(NOT TARGET ${name})
      continue()
    endif()
    get_target_property(aliased ${name} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    get_target_property(type ${name} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND (NOT C_USAGE OR name STREQUAL target))
      get_target_property(libs ${name} LINK_LIBRARIES)
    endif()
    get_target_property(interface_libs ${name} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS libs interface_libs)
      if(lib AND NOT lib MATCHES "NOTFOUND$")
        list(APPEND queue ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Test helper: a GoogleTest executable registered with CTest.
#   vindle_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [SERIAL] [THREADS])
# THREADS: in a ThreadSanitizer build its tests carry the label "threads"
# instead, which the tsan preset runs.
function(vindle_add_test)
  cmake_parse_arguments(T "SERIAL;THREADS" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VINDLE_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE vindle::options vindle::test_options ${T_LIBS} GTest::gmock
    GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES VINDLE_TEST ON)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # One label each: a list does not survive test discovery's properties.
  set(_labels ${T_LABELS})
  if(T_THREADS AND VINDLE_TSAN)
    set(_labels threads)
  endif()
  set(_props LABELS "${_labels}" TIMEOUT ${T_TIMEOUT})
  # Unit tests never write the machine's shared directory: code that falls
  # back to its default location finds a folder of the build tree instead
  # (tests of the real default run in mount namespaces of their own).
  if(T_LABELS STREQUAL "unit")
    list(APPEND _props ENVIRONMENT "VINDLE_PROXY_INSTALL_DIRECTORY=${CMAKE_BINARY_DIR}/test-shared")
  endif()
  if(T_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${_props})
endfunction()

# Test helper: the terminal program, given ARGS, exits with EXIT and writes
# text matching STDERR (a regular expression) to standard error. A unit test:
# whatever the program opens on its way to the refusal lies in a folder of the
# build tree, never in the machine's shared directory.
#   vindle_add_exit_test(NAME name ARGS arg... EXIT status STDERR regex)
function(vindle_add_exit_test)
  cmake_parse_arguments(T "" "NAME;EXIT;STDERR" "ARGS" ${ARGN})
  if(NOT VINDLE_BUILD_TESTS)
    return()
  endif()
  list(JOIN T_ARGS "$<SEMICOLON>" _args)
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vindleproxy> "-DARGS=${_args}"
    -DEXPECT_EXIT=${T_EXIT} "-DEXPECT_STDERR=${T_STDERR}" -P ${PROJECT_SOURCE_DIR}/tests/expect_exit.cmake)
  set_tests_properties(${T_NAME} PROPERTIES LABELS unit
    ENVIRONMENT "VINDLE_PROXY_INSTALL_DIRECTORY=${CMAKE_BINARY_DIR}/test-shared")
endfunction()

# Test helper: a script against real peers, registered with CTest under the
# interop label; it exits 77 (skipped) where it cannot run (not root, tools
# missing).
#   vindle_add_script_test(NAME name COMMAND script args... [TIMEOUT s] [SERIAL])
function(vindle_add_script_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT VINDLE_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set(_props LABELS interop TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77)
  if(T_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ${_props})
endfunction()

# CTest starts the tests it knows to be long first, from the times of the last
# run it keeps in Testing/Temporary. A fresh build tree has none, so it starts
# from cmake/test-costs.txt (the tests of ten seconds and more, in seconds, as
# CTest writes them): the long end-to-end tests start at once and the run does
# not end on one of them alone. CTest replaces the file with real times after
# every run; the file is only seeded where none is yet.
if(VINDLE_BUILD_TESTS AND NOT EXISTS ${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/Testing/Temporary)
  file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/test-costs.txt ${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt)
endif()

# Unity builds: each target's C++ files compiled in batches of
# VINDLE_UNITY_BATCH_SIZE, one compiler run per batch. Most of a compile here
# is the code generated for the inline templates a file uses (JSON, Beast,
# GoogleTest, Qt) under the sanitizers, and a batch generates each of them
# once instead of once per file: about half the compile time of a clean build.
# A change to one file recompiles its batch, hence the small batches. A file
# listed in several targets of one folder has one batch number for all of
# them (a source property), so such a target can have a larger batch. The
# generated batch names each file by its absolute path: ccache shares a
# batch's object only between builds of the same checkout folder.
# A file's batch is fixed by its place in its target's list, so leaving a file
# out changes no other batch. Left out: the files of cmake/unity-skip.cmake
# (a batch holding them does not compile: two file-local helpers of the same
# name and the like), files with compile settings of their own, and targets of C sources
# (the network stacks built from Debian's sources) or that set UNITY_BUILD
# OFF themselves. Called once, after every target exists.
include(${CMAKE_CURRENT_LIST_DIR}/unity-skip.cmake)

# The targets of `dir` and its subfolders that compile C++ and no C: folder
# by folder, each folder's targets in the order they were added.
function(vindle_cxx_targets dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(c_sources ${sources})
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    set(cxx_sources ${sources})
    list(FILTER cxx_sources INCLUDE REGEX "\\.(cc|cpp|cxx)$")
    if(cxx_sources AND NOT c_sources)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vindle_cxx_targets(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vindle_enable_unity_builds dir)
  vindle_cxx_targets(${dir} targets)
  foreach(target IN LISTS targets)
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(sources ${target} SOURCES)
    if(NOT unity MATCHES "NOTFOUND$" AND NOT unity)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(place 0)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cc|cpp|cxx)$" OR source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
      get_source_file_property(own_definitions ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
      get_source_file_property(own_options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      if(own_definitions OR own_options)
        continue()
      endif()
      math(EXPR batch "${place} / ${VINDLE_UNITY_BATCH_SIZE}")
      math(EXPR place "${place} + 1")
      if(relative IN_LIST VINDLE_UNITY_SKIP)
        continue()
      endif()
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${batch})
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endforeach()
endfunction()

# Parallel jobs bounded by memory: a sanitizer-instrumented unity batch takes
# about 1.1 GB to compile and a test program's link up to 4 GB, so a machine with
# many cores and 24 GB would run out of memory at ninja's default of one job a
# core plus two (the kernel then kills a linker). Ninja only.
cmake_host_system_information(RESULT _vindle_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT _vindle_cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR _vindle_compile_jobs "${_vindle_mem_mib} / 1500")
math(EXPR _vindle_link_jobs "${_vindle_mem_mib} / 4500")
math(EXPR _vindle_core_jobs "${_vindle_cores} + 2")
if(_vindle_compile_jobs GREATER _vindle_core_jobs)
  set(_vindle_compile_jobs ${_vindle_core_jobs})
endif()
if(_vindle_compile_jobs LESS 1)
  set(_vindle_compile_jobs 1)
endif()
if(_vindle_link_jobs LESS 1)
  set(_vindle_link_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS vindle_compile=${_vindle_compile_jobs} vindle_link=${_vindle_link_jobs})
set(CMAKE_JOB_POOL_COMPILE vindle_compile)
set(CMAKE_JOB_POOL_LINK vindle_link)
