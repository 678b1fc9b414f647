// The mock provisioning service as a program, for end-to-end runs of the
// verbs: https sign-in on loopback and a UDP authentication socket. Prints
// one JSON line (url, ca, service_key, masks, udp_port) and serves until its
// standard input closes.
//
//   astrill-mock-service [USER [PASSWORD]] [--server-key BASE64]
//       [--endpoint IPV4] [--tunnel-ip IPV4] [--cipher 0|1] [--auth-hook COMMAND]
//
// By default an authentication answer names a dummy WireGuard server. With
// the options it names a real one: its public key, the endpoint it listens
// on (at the authentication port), the client's tunnel address and the
// transport cipher its servers announce (0 for the standard one); the hook
// runs before each answer with the client's public key (base64) and the
// source port of its request, so the test can admit the client to the peer
// as the real service does.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "mock_login_service.h"
#include "support/base64.h"
#include "support/json.h"
#include "testing/loopback.h"

using namespace vindle::astrill::testing;

namespace {

struct Options {
  std::string user = "alice@example.test";
  std::string password = "pa ss";
  std::string serverKey = std::string(32, '\x22');
  std::optional<in_addr> endpoint;
  in_addr tunnelIP{htonl(0x0a070005)};  // 10.7.0.5
  std::string authHook;
  int cipher = 1;
};

bool parse(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!a.starts_with("--")) {
      positional.push_back(a);
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    in_addr address{};
    if (a == "--server-key") {
      auto key = vindle::base64Decode(v);
      if (!key || key->size() != 32) return false;
      o.serverKey = *key;
    } else if (a == "--endpoint" && inet_pton(AF_INET, v.c_str(), &address) == 1) {
      o.endpoint = address;
    } else if (a == "--tunnel-ip" && inet_pton(AF_INET, v.c_str(), &address) == 1) {
      o.tunnelIP = address;
    } else if (a == "--cipher" && (v == "0" || v == "1")) {
      o.cipher = v == "1" ? 1 : 0;
    } else if (a == "--auth-hook") {
      o.authHook = v;
    } else {
      return false;
    }
  }
  if (positional.size() > 0) o.user = positional[0];
  if (positional.size() > 1) o.password = positional[1];
  return true;
}

// The answer's payload: server key, endpoint, tunnel address with prefix 32.
std::string payloadFor(const Options& o) {
  std::string payload(161, '\0');
  payload.replace(32, 32, o.serverKey);
  if (o.endpoint) {
    payload[80] = 4;
    payload.replace(81, 4, reinterpret_cast<const char*>(&o.endpoint->s_addr), 4);
  }
  payload.replace(99, 4, reinterpret_cast<const char*>(&o.tunnelIP.s_addr), 4);
  payload[107] = 32;
  return payload;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: astrill-mock-service [USER [PASSWORD]] [--server-key B64] [--endpoint IPV4] "
                 "[--tunnel-ip IPV4] [--cipher 0|1] [--auth-hook COMMAND]\n";
    return 2;
  }
  const std::string& user = options.user;
  const std::string& password = options.password;
  vindle::UniqueFd udpSocket = vindle::testing::bindLoopback(SOCK_DGRAM);
  const int udp = udpSocket.get();
  const int udpPort = udpSocket ? vindle::testing::boundPort(udp) : 0;
  if (udpPort == 0) return 1;

  MockLoginService login;
  login.username = user;
  login.password = password;
  login.servers = {{7, "Tokyo 10", "wg", "127.0.0.1", std::to_string(udpPort), "a1a2a3a4a5a6a7a8"},
                   {8, "Tokyo 2", "wg", "127.0.0.1", std::to_string(udpPort), "b1b2b3b4"},
                   {9, "Web 1", "openweb", "127.0.0.1", "0,443", "c1c2"}};
  for (auto& s : login.servers) s.cipher = options.cipher;
  MockProvisioningService service([&](const MockRequest& r) { return login.answer(r); });
  std::string why;
  if (!service.start(&why)) {
    std::cerr << why << "\n";
    return 1;
  }
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    char buffer[2048];
    while (!stop) {
      pollfd p{udp, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t got = ::recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got <= 0) continue;
      auto request = openAuthRequest(std::string_view(buffer, static_cast<size_t>(got)), serviceKey());
      if (!request) continue;
      if (!options.authHook.empty()) {
        // The key is base64 (no shell metacharacters); the port a number.
        std::string command = options.authHook + " " + vindle::base64Encode(request->substr(123, 32)) + " " +
                              std::to_string(ntohs(from.sin_port));
        if (std::system(command.c_str()) != 0) std::cerr << "auth hook failed\n";
      }
      std::string reply = makeAuthReply(*request, payloadFor(options), 0);
      ::sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  });
  char low[16], high[16];
  std::snprintf(low, sizeof low, "0x%08x", kTestMaskLow);
  std::snprintf(high, sizeof high, "0x%08x", kTestMaskHigh);
  vindle::Json info = {{"url", service.url()},          {"ca", service.caFile().string()},
                       {"service_key", serviceKey().spkiBase64}, {"mask_low", low},
                       {"mask_high", high},              {"udp_port", udpPort}};
  std::cout << info.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  stop = true;
  answerer.join();
  for (const auto& r : service.requests()) std::cerr << "request " << r.method << " " << r.target << "\n";
  return 0;
}
