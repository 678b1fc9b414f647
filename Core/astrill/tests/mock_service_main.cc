// The mock provisioning service as a program, for end-to-end runs of the
// verbs: https sign-in on loopback and a UDP authentication socket. Prints
// one JSON line (url, ca, service_key, masks, udp_port) and serves until its
// standard input closes.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "mock_login_service.h"
#include "support/json.h"

using namespace vindle::astrill::testing;

int main(int argc, char** argv) {
  std::string user = argc > 1 ? argv[1] : "alice@example.test";
  std::string password = argc > 2 ? argv[2] : "pa ss";
  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    return 1;
  }
  int udpPort = ntohs(a.sin_port);

  MockLoginService login;
  login.username = user;
  login.password = password;
  login.servers = {{7, "Tokyo 10", "wg", "127.0.0.1", std::to_string(udpPort), "a1a2a3a4a5a6a7a8"},
                   {8, "Tokyo 2", "wg", "127.0.0.1", std::to_string(udpPort), "b1b2b3b4"},
                   {9, "Web 1", "openweb", "127.0.0.1", "0,443", "c1c2"}};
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
      std::string payload(161, '\0');
      payload.replace(32, 32, std::string(32, '\x22'));
      payload.replace(99, 4, std::string("\x0a\x07\x00\x05", 4));
      payload[107] = 32;
      std::string reply = makeAuthReply(*request, payload, 0);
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
  ::close(udp);
  for (const auto& r : service.requests()) std::cerr << "request " << r.method << " " << r.target << "\n";
  return 0;
}
