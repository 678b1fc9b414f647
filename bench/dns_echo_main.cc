// A DNS answerer that does no work, for the answer-rate runs: every datagram
// goes back with QR set, RCODE 0 and nothing past what was asked. It shows
// what the client and the machine allow before any server's own cost.
//   vindle-dns-echo PORT        (127.0.0.1; stops on SIGINT or SIGTERM)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    std::perror("bind");
    return 1;
  }
  constexpr unsigned kBatch = 32;  // as the fake-IP server reads
  static std::array<std::array<std::uint8_t, 4096>, kBatch> buffers;
  std::array<sockaddr_in, kBatch> senders{};
  std::array<iovec, kBatch> vectors{};
  std::array<mmsghdr, kBatch> messages{};
  for (;;) {
    for (unsigned i = 0; i < kBatch; ++i) {
      vectors[i] = iovec{buffers[i].data(), buffers[i].size()};
      messages[i].msg_hdr = msghdr{};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n = ::recvmmsg(fd, messages.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) continue;
    unsigned kept = 0;
    for (int i = 0; i < n; ++i) {
      if (messages[i].msg_len < 12) continue;
      buffers[i][2] |= 0x80;
      buffers[i][3] &= 0xF0;
      vectors[i].iov_len = messages[i].msg_len;
      messages[kept++] = messages[i];
    }
    for (unsigned sent = 0; sent < kept;) {
      int k = ::sendmmsg(fd, messages.data() + sent, kept - sent, 0);
      sent += k > 0 ? static_cast<unsigned>(k) : 1;
    }
  }
}
