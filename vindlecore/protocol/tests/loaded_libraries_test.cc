// The libraries the engine opens on first need (GnuTLS for QUIC, libssh for
// SSH outbounds) stay out of the process until their feature first asks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "protocol/ssh_library.h"
#include "transport/quic/gnutls_library.h"

namespace {

// True when a mapping of this process is the library of that soname (its
// file is the soname or the soname with the rest of the version after it).
bool mapped(const std::string& soname) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    auto at = line.find("/" + soname);
    if (at == std::string::npos) continue;
    auto end = at + 1 + soname.size();
    if (end == line.size() || line[end] == '.') return true;
  }
  return false;
}

struct LoadedLibrary {
  const char* name;
  const char* soname;
  bool (*ready)(std::string* why);
};

const LoadedLibrary kLibraries[] = {
    {"GnuTLS", "libgnutls.so.30", &vc::quic::gnutls_library_ready},
    {"libssh", "libssh-gcrypt.so.4", &vc::ssh::ssh_library_ready},
};

TEST(LoadedLibraries, OpenedWithTheFirstAskOnly) {
  for (const LoadedLibrary& library : kLibraries) {
    SCOPED_TRACE(library.name);
    EXPECT_FALSE(mapped(library.soname)) << "loaded with the program";
    std::string why;
    EXPECT_TRUE(library.ready(&why)) << why;
    EXPECT_TRUE(why.empty());
    EXPECT_TRUE(mapped(library.soname));
    EXPECT_TRUE(library.ready(nullptr));
  }
}

TEST(LoadedLibraries, GnutlsDigestsThroughTheLoadedLibrary) {
  // SHA-256 of "abc" (FIPS 180-2, appendix B.1).
  const std::uint8_t expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                     0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                     0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  std::uint8_t digest[32] = {};
  ASSERT_TRUE(vc::quic::gnutls_library_sha256("abc", 3, digest));
  EXPECT_EQ(0, std::memcmp(digest, expected, sizeof digest));
}

}  // namespace
