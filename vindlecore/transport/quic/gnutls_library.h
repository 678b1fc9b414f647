// GnuTLS, loaded with the first QUIC connection rather than with the program.
// Linking it maps GnuTLS and its own libraries (nettle, hogweed, gmp,
// p11-kit, tasn1, idn2, unistring: over 2 MiB resident) and runs its
// initialiser at start, in every process that links the engine, although
// only QUIC uses it. Instead every gnutls_* function this library and
// ngtcp2's GnuTLS crypto helper call is a forwarder (gnutls_library.cc) to
// the library opened here on first need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vc::quic {

// Opens GnuTLS once for the process; true when it is there with every
// function the forwarders need. Otherwise false with the loader's reason in
// *why (when given): each QUIC entry point asks this first, and a forwarder
// reached before a successful answer ends the process.
bool gnutls_library_ready(std::string* why);

// What gnutls_free does (in GnuTLS's header a variable, which no forwarder
// can stand in for): releases memory GnuTLS handed out.
void gnutls_library_free(void* data);

// SHA-256 of GnuTLS for a layer outside this library (whose own calls reach
// the forwarders only from inside it); false when GnuTLS is not there.
bool gnutls_library_sha256(const void* data, std::size_t length, std::uint8_t digest[32]);

}  // namespace vc::quic
