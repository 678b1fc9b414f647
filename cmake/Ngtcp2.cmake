# ngtcp2 and its GnuTLS crypto helper, compiled from Debian's own source
# package (vindle::ngtcp2 a static library, vindle::ngtcp2_gnutls objects), with
# the engine's change that lets the application attach its own congestion
# controller (ngtcp2/external-congestion-control.patch: NGTCP2_CC_ALGO_EXTERNAL
# and ngtcp2_settings.cc_external).
#
# scripts/fetch-ngtcp2-source.sh unpacks the package, Debian's patches
# applied, into third_party/ngtcp2/source (the install step runs it, and a
# configure without it runs it once). That tree stays pristine: the patch is
# applied to a copy in the build tree whenever the patch file changes.
# GnuTLS is the only crypto helper: no OpenSSL enters a process that loads
# BoringSSL.
vindle_debian_source(ngtcp2 VINDLE_NGTCP2_SOURCE_DIR lib/ngtcp2_conn.c)

# The patched copy: lib/ and crypto/ of the package.
set(_ngtcp2_patch "${CMAKE_CURRENT_LIST_DIR}/ngtcp2/external-congestion-control.patch")
set(_ngtcp2_dir "${CMAKE_BINARY_DIR}/third_party/ngtcp2")
vindle_patched_copy("${VINDLE_NGTCP2_SOURCE_DIR}" ${_ngtcp2_dir} ${_ngtcp2_patch} lib crypto)

file(STRINGS "${VINDLE_NGTCP2_SOURCE_DIR}/CMakeLists.txt" _ngtcp2_project REGEX "^project\\(ngtcp2 VERSION")
string(REGEX MATCH "([0-9]+)\\.([0-9]+)\\.([0-9]+)" PACKAGE_VERSION "${_ngtcp2_project}")
math(EXPR PACKAGE_VERSION_NUM "(${CMAKE_MATCH_1} << 16) | (${CMAKE_MATCH_2} << 8) | ${CMAKE_MATCH_3}" OUTPUT_FORMAT HEXADECIMAL)
configure_file("${_ngtcp2_dir}/lib/includes/ngtcp2/version.h.in" "${_ngtcp2_dir}/lib/includes/ngtcp2/version.h" @ONLY)

# What the package's configure finds on Linux, given directly (no config.h).
set(_ngtcp2_defines HAVE_ARPA_INET_H=1 HAVE_NETINET_IN_H=1 HAVE_UNISTD_H=1 HAVE_ENDIAN_H=1
    HAVE_BYTESWAP_H=1 HAVE_DECL_BE64TOH=1 HAVE_DECL_BSWAP_64=1 BUILDING_NGTCP2)

# Compiled without the project's warning set (third-party code) and
# optimised in every build type: it is the packet path.
file(GLOB _ngtcp2_sources "${_ngtcp2_dir}/lib/*.c")
add_library(vindle_ngtcp2 STATIC ${_ngtcp2_sources})
target_include_directories(vindle_ngtcp2 SYSTEM PUBLIC "${_ngtcp2_dir}/lib/includes")
target_include_directories(vindle_ngtcp2 PRIVATE "${_ngtcp2_dir}/lib")
target_compile_definitions(vindle_ngtcp2 PUBLIC NGTCP2_STATICLIB PRIVATE ${_ngtcp2_defines})
target_compile_options(vindle_ngtcp2 PRIVATE -O2 -w)
add_library(vindle::ngtcp2 ALIAS vindle_ngtcp2)

# The crypto helper's objects go into vindle::quic itself, beside the
# forwarders that stand in for GnuTLS there until it is loaded on first use
# (vindlecore/transport/quic/gnutls_library.h): it takes GnuTLS's headers and
# no library.
add_library(vindle_ngtcp2_gnutls OBJECT "${_ngtcp2_dir}/crypto/shared.c" "${_ngtcp2_dir}/crypto/gnutls/gnutls.c")
set_target_properties(vindle_ngtcp2_gnutls PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vindle_ngtcp2_gnutls SYSTEM PUBLIC "${_ngtcp2_dir}/crypto/includes")
target_include_directories(vindle_ngtcp2_gnutls PRIVATE "${_ngtcp2_dir}/lib" "${_ngtcp2_dir}/crypto")
target_compile_definitions(vindle_ngtcp2_gnutls PRIVATE ${_ngtcp2_defines})
target_compile_options(vindle_ngtcp2_gnutls PRIVATE -O2 -w)
target_include_directories(vindle_ngtcp2_gnutls SYSTEM PUBLIC $<TARGET_PROPERTY:PkgConfig::gnutls,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(vindle_ngtcp2_gnutls PUBLIC vindle_ngtcp2)
add_library(vindle::ngtcp2_gnutls ALIAS vindle_ngtcp2_gnutls)
