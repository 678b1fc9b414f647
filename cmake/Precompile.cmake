# Precompiled headers (VINDLE_PCH, the dev preset): the library headers that a
# kind of target includes in nearly every file, parsed once per kind instead
# of once per compiler run. A Qt Widgets file's batch spends about a sixth of
# its compile parsing Qt, GoogleTest and the standard library.
#
# A target's kind comes from the libraries whose headers reach it (directly
# or passed on), so a header only reaches targets that see it already:
#   Qt Widgets          cmake/pch/qt_widgets.h   (+ _test.h for test programs)
#   Qt Core only        cmake/pch/qt_core.h      (+ _test.h)
#   no Qt, GoogleTest   cmake/pch/gtest.h        (gtest_json.h with JSON)
#   none of them        none
# (A JSON and standard-library header for the libraries without Qt saved
# nothing measurable: most of their batches are small, and loading the
# precompiled header costs what parsing JSON would.)
# Targets of one kind share one precompiled header (REUSE_FROM) when their
# compile flags are the same: the same target type (-fPIE or -fPIC), debug
# level (test programs, see below) and, for the Qt Test headers, folder (they
# read the folder's QT_TESTCASE_BUILDDIR). Flags that would make a shared
# header invalid fail the build (-Winvalid-pch under -Werror), never a silent
# full parse; macros that libraries' flags define (pkg-config's) are part of
# the key. Targets of C sources, and those with compile options of their own,
# get none. The release build has none, so a file that leans on a header it
# does not include still fails there. Called once, after every target exists.
option(VINDLE_PCH "Precompile the library headers each kind of target includes" OFF)

function(vindle_enable_precompiled_headers dir)
  vindle_cxx_targets(${dir} targets)
  set(groups)
  foreach(target IN LISTS targets)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    vindle_link_closure(${target} links USAGE)
    # The macros the target's compiles define: its own, its libraries' and
    # Qt's QT_<MODULE>_LIB; those that a library's flags define (pkg-config's
    # -D_REENTRANT, which changes what the system headers declare) key the
    # group outright.
    get_target_property(defines ${target} COMPILE_DEFINITIONS)
    if(NOT defines)
      set(defines)
    endif()
    set(macros)
    foreach(lib IN LISTS links)
      set(lib_options)
      if(TARGET ${lib})
        get_target_property(lib_options ${lib} INTERFACE_COMPILE_OPTIONS)
        get_target_property(lib_defines ${lib} INTERFACE_COMPILE_DEFINITIONS)
        if(lib_defines)
          list(APPEND defines ${lib_defines})
        endif()
      elseif(lib MATCHES "^PkgConfig::(.+)$")
        set(lib_options ${${CMAKE_MATCH_1}_CFLAGS_OTHER})
      elseif(lib MATCHES "^Qt6::(.+)$")
        string(TOUPPER ${CMAKE_MATCH_1} module)
        string(REPLACE "TEST" "TESTLIB" module ${module})
        list(APPEND defines QT_${module}_LIB)
      endif()
      foreach(option IN LISTS lib_options)
        if(option MATCHES "^-D")
          list(APPEND macros ${option})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES macros)
    list(SORT macros)
    list(REMOVE_DUPLICATES defines)
    set(gtest OFF)
    if("GTest::gtest" IN_LIST links OR "GTest::gmock" IN_LIST links)
      set(gtest ON)
    endif()
    set(json OFF)
    if("nlohmann_json::nlohmann_json" IN_LIST links)
      set(json ON)
    endif()
    if("Qt6::Widgets" IN_LIST links)
      set(header qt_widgets)
    elseif("Qt6::Core" IN_LIST links OR "Qt6::Gui" IN_LIST links)
      set(header qt_core)
    elseif(gtest AND json)
      set(header gtest_json)
    elseif(gtest)
      set(header gtest)
    else()
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(key ${type})
    if(header MATCHES "^qt_" AND gtest)
      string(APPEND header _test)
      string(APPEND key "|${source_dir}")
    endif()
    get_target_property(test ${target} VINDLE_TEST)
    string(APPEND key "|${header}|${test}|${macros}")
    string(MD5 key ${key})
    if(NOT key IN_LIST groups)
      list(APPEND groups ${key})
      set(group_${key})
    endif()
    list(APPEND group_${key} ${target})
    set(header_${target} ${header})
    set(defines_${target} ${defines})
    list(LENGTH defines count_${target})
  endforeach()
  # A precompiled header serves a compile that defines every macro its own
  # compile defined (more are fine): in each group the targets with the
  # fewest macros make one, and each other target takes the first whose
  # macros it all defines.
  foreach(key IN LISTS groups)
    set(members ${group_${key}})
    set(owners)
    foreach(pass RANGE 0 200)
      foreach(target IN LISTS members)
        if(NOT count_${target} EQUAL pass)
          continue()
        endif()
        set(found)
        foreach(owner IN LISTS owners)
          set(covered ON)
          foreach(define IN LISTS defines_${owner})
            if(NOT define IN_LIST defines_${target})
              set(covered OFF)
              break()
            endif()
          endforeach()
          if(covered)
            set(found ${owner})
            break()
          endif()
        endforeach()
        if(found)
          set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${found})
        else()
          target_precompile_headers(${target} PRIVATE
            $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/${header_${target}}.h>)
          list(APPEND owners ${target})
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
