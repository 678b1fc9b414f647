# Imported targets for the system libraries the project links.
# Everything comes from Debian packages (see scripts/install-deps.sh).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# BoringSSL from android-libboringssl-dev: headers and libraries sit in "android"
# subfolders so they never mix with OpenSSL's. The libraries' directory is not a
# default search path, hence the rpath.
set(_bssl_libdir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
find_path(BORINGSSL_INCLUDE_DIR openssl/base.h PATHS /usr/include/android NO_DEFAULT_PATH REQUIRED)
find_library(BORINGSSL_SSL_LIBRARY NAMES ssl PATHS ${_bssl_libdir} NO_DEFAULT_PATH REQUIRED)
find_library(BORINGSSL_CRYPTO_LIBRARY NAMES crypto PATHS ${_bssl_libdir} NO_DEFAULT_PATH REQUIRED)
add_library(vindle_boringssl_crypto INTERFACE)
target_include_directories(vindle_boringssl_crypto SYSTEM BEFORE INTERFACE ${BORINGSSL_INCLUDE_DIR})
target_link_libraries(vindle_boringssl_crypto INTERFACE ${BORINGSSL_CRYPTO_LIBRARY})
target_link_options(vindle_boringssl_crypto INTERFACE "LINKER:-rpath,${_bssl_libdir}")
add_library(vindle::boringssl_crypto ALIAS vindle_boringssl_crypto)
add_library(vindle_boringssl INTERFACE)
target_link_libraries(vindle_boringssl INTERFACE ${BORINGSSL_SSL_LIBRARY} vindle_boringssl_crypto)
add_library(vindle::boringssl ALIAS vindle_boringssl)

function(_vindle_pkg alias module)
  pkg_check_modules(${alias} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(vindle::${alias} ALIAS PkgConfig::${alias})
endfunction()

_vindle_pkg(sodium libsodium)
_vindle_pkg(sqlite3 sqlite3)
_vindle_pkg(pcre2 libpcre2-8)
_vindle_pkg(maxminddb libmaxminddb)
_vindle_pkg(lua lua5.4)
_vindle_pkg(gnutls gnutls)
_vindle_pkg(nghttp3 libnghttp3)
_vindle_pkg(nghttp2 libnghttp2)
_vindle_pkg(plist libplist-2.0)
_vindle_pkg(zlib zlib)
_vindle_pkg(expat expat)
_vindle_pkg(icu "icu-uc;icu-i18n")
_vindle_pkg(systemd libsystemd)
_vindle_pkg(yamlcpp yaml-cpp)
_vindle_pkg(yaml yaml-0.1)
_vindle_pkg(libssh libssh)
_vindle_pkg(cjson libcjson)
_vindle_pkg(brotlidec libbrotlidec)
_vindle_pkg(brotlienc libbrotlienc)
_vindle_pkg(javascriptcore javascriptcoregtk-4.1)
_vindle_pkg(seccomp libseccomp)

# A Debian source package the project builds itself, unpacked with Debian's
# patches into third_party/<name>/source by scripts/fetch-<name>-source.sh
# (the install step runs it; a configure without the tree runs it once).
# Sets the cache path <VARIABLE> to that tree; PROBE is a file it must hold.
function(vindle_debian_source name variable probe)
  set(${variable} "${PROJECT_SOURCE_DIR}/third_party/${name}/source" CACHE PATH
      "Unpacked ${name} source package (scripts/fetch-${name}-source.sh)")
  set(dir "${${variable}}")
  if(NOT EXISTS "${dir}/${probe}")
    message(STATUS "${name} source missing: running scripts/fetch-${name}-source.sh")
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-${name}-source.sh" RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0 OR NOT EXISTS "${dir}/${probe}")
      message(FATAL_ERROR "${name} source not found in ${dir}: run scripts/install-deps.sh")
    endif()
  endif()
endfunction()

# A copy of the folders DIRS of the unpacked package SOURCE (from
# vindle_debian_source) at DEST with PATCH applied (patch -p1), for a package
# the engine changes: the unpacked tree stays pristine, and the copy is redone
# whenever the patch or the unpacked package changes.
function(vindle_patched_copy source dest patches)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches} "${source}/.vindle-unpacked")
  # The copy is made again when the package or any patch changes; the
  # patches apply in the order given.
  set(hash "")
  foreach(patch ${patches})
    file(SHA256 ${patch} one)
    string(APPEND hash " ${one}")
  endforeach()
  file(READ "${source}/.vindle-unpacked" package)
  string(STRIP "${package}" package)
  set(want "${package}${hash}")
  set(have "")
  if(EXISTS "${dest}/.vindle-patched")
    file(READ "${dest}/.vindle-patched" have)
  endif()
  if(NOT have STREQUAL want)
    file(REMOVE_RECURSE ${dest})
    file(MAKE_DIRECTORY ${dest})
    foreach(dir ${ARGN})
      file(COPY "${source}/${dir}" DESTINATION ${dest})
    endforeach()
    find_program(VINDLE_PATCH patch REQUIRED)
    foreach(patch ${patches})
      execute_process(COMMAND ${VINDLE_PATCH} -p1 --batch --forward --no-backup-if-mismatch -i ${patch}
                      WORKING_DIRECTORY ${dest} RESULT_VARIABLE patched OUTPUT_QUIET)
      if(NOT patched EQUAL 0)
        message(FATAL_ERROR "${patch} does not apply to ${package}")
      endif()
    endforeach()
    file(WRITE "${dest}/.vindle-patched" "${want}")
  endif()
endfunction()

# lwIP is built from Debian's source package in lwip-binding/, with the
# engine's changes (cmake/lwip/*.patch).

# ngtcp2 likewise, with the engine's change (cmake/Ngtcp2.cmake).
include(Ngtcp2)

find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.74 REQUIRED)

if(VINDLE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VINDLE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
