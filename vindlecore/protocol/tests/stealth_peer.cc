// The in-test REALITY, ShadowTLS, Cloak and QUIC proxy servers as one
// program, for end-to-end runs through `vindleproxy serve`:
//
//   vindle-stealth-peer reality UUID SHORT_ID      VLESS (Vision or plain) behind REALITY
//   vindle-stealth-peer shadowtls PASSWORD BACKEND_PORT   version 3, relaying to a backend
//   vindle-stealth-peer cloak UID_BASE64 BACKEND_PORT
//   vindle-stealth-peer hysteria AUTH OBFS | hysteria2 PASSWORD | tuic UUID PASSWORD | xhttp-h3
//
// Servers listen on a free loopback port and print "port N" (and "key K",
// the public key in the form a share link carries, for REALITY and Cloak).
// The QUIC servers write their certificate into a temporary folder. Runs
// until a signal ends it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <openssl/base64.h>

#include <memory>
#include <string>

#include "protocol/tests/hysteria1_test_server.h"
#include "protocol/tests/hysteria2_test_server.h"
#include "protocol/tests/tuic_test_server.h"
#include "protocol/tests/xhttp_h3_test_server.h"
#include "transport/tests/cloak_server.h"
#include "transport/tests/reality_server.h"
#include "transport/tests/shadowtls_server.h"

namespace {

std::string base64(const uint8_t* p, size_t n, bool url) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<uint8_t*>(out.data()), p, n));
  if (url) {
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    out.erase(out.find_last_not_of('=') + 1);
  }
  return out;
}

bool hex_bytes(const std::string& text, uint8_t* out, size_t n) {
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  if (digits.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(strtoul(digits.substr(2 * i, 2).c_str(), nullptr, 16));
  return true;
}

int usage(const char* program) {
  fprintf(stderr,
          "usage: %s reality UUID SHORT_ID | shadowtls PASSWORD BACKEND_PORT | cloak UID_BASE64 BACKEND_PORT |\n"
          "       hysteria AUTH OBFS | hysteria2 PASSWORD | tuic UUID PASSWORD | xhttp-h3\n",
          program);
  return 2;
}

std::string g_uuid;  // the REALITY handler's user id

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  std::string kind = argv[1];
  auto arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };
  int port = 0;
  std::string key;
  std::shared_ptr<void> server;
  char dir_template[] = "/tmp/vindle-stealth-peer-XXXXXX";
  std::string dir;
  bool quic = kind == "hysteria" || kind == "hysteria2" || kind == "tuic" || kind == "xhttp-h3";
  if (quic) {
    if (mkdtemp(dir_template) == nullptr || !vc::testing::make_test_certificate(dir_template)) {
      fprintf(stderr, "%s: no certificate (openssl is needed)\n", argv[0]);
      return 1;
    }
    dir = dir_template;
  }
  if (kind == "reality" && argc == 4) {
    uint8_t short_id[8];
    if (!hex_bytes(arg(3), short_id, 8)) return usage(argv[0]);
    g_uuid = arg(2);
    auto s = std::make_shared<vc::testing::RealityServer>(
        short_id, [](SSL* ssl, int fd) { vc::testing::vless_relay(ssl, fd, g_uuid.c_str()); });
    port = s->port();
    key = base64(s->public_key(), 32, true);
    server = s;
  } else if (kind == "shadowtls" && argc == 4) {
    auto s = std::make_shared<vc::testing::ShadowTlsServer>(arg(2), 3, static_cast<uint16_t>(atoi(argv[3])));
    port = s->port();
    server = s;
  } else if (kind == "cloak" && argc == 4) {
    uint8_t uid[18] = {};
    size_t uid_len = 0;
    if (EVP_DecodeBase64(uid, &uid_len, sizeof uid, reinterpret_cast<const uint8_t*>(argv[2]), strlen(argv[2])) != 1 ||
        uid_len != 16)
      return usage(argv[0]);
    auto s = std::make_shared<vc::testing::CloakServer>(uid, static_cast<uint16_t>(atoi(argv[3])));
    port = s->port();
    key = base64(s->public_key(), 32, false);
    server = s;
  } else if (kind == "hysteria" && argc == 4) {
    auto s = std::make_shared<vc::testing::Hy1TestServer>(dir, arg(2), arg(3));
    port = s->ok() ? s->port() : 0;
    server = s;
  } else if (kind == "hysteria2" && argc == 3) {
    auto s = std::make_shared<vc::testing::Hy2TestServer>(dir, arg(2));
    port = s->ok() ? s->port() : 0;
    server = s;
  } else if (kind == "tuic" && argc == 4) {
    uint8_t uuid[16];
    if (!hex_bytes(arg(2), uuid, 16)) return usage(argv[0]);
    auto s = std::make_shared<vc::testing::TuicTestServer>(dir, std::string(reinterpret_cast<char*>(uuid), 16),
                                                           arg(3), false);
    port = s->ok() ? s->port() : 0;
    server = s;
  } else if (kind == "xhttp-h3" && argc == 2) {
    auto s = std::make_shared<vc::testing::XhttpH3TestServer>(dir);
    port = s->ok() ? s->port() : 0;
    server = s;
  } else {
    return usage(argv[0]);
  }
  if (!dir.empty()) std::system(("rm -rf " + dir).c_str());  // the servers have read their certificate
  if (port == 0) {
    fprintf(stderr, "%s: the %s server did not start\n", argv[0], kind.c_str());
    return 1;
  }
  printf("port %d\n", port);
  if (!key.empty()) printf("key %s\n", key.c_str());
  fflush(stdout);
  while (true) pause();
}
