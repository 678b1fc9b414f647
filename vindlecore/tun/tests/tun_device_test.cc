// The engine on a real TUN device, each case in a child process of its own
// (the stack is process-wide) inside a network namespace of its own: the
// engine reads and writes the device itself, whole packets of the device's
// MTU, and its TCP segments take that MTU.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "vindlecore/vindlecore.h"

namespace {

using vc::testing::LogCapture;
using vc::testing::run_in_child;

// Every connection goes to a SOCKS5 server on loopback that never answers:
// nothing leaves the namespace and the client's connection stays up (the
// stack completes the handshake first), so what it negotiated can be read.
std::string silent_proxy_config() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return {};
  // Kept open for the child's lifetime: the kernel completes connects to it.
  return R"({"outbound":{"type":"socks5","server":"127.0.0.1","port":)" + std::to_string(ntohs(a.sin_port)) + "}}";
}

// A TUN device "vctun0" with the given MTU in a fresh namespace, 10.89.0.1/24
// on it, the engine started on it; then `check` decides.
bool with_engine_on_device(int mtu, const std::function<bool()>& check) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (tun < 0) return false;
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(ifr.ifr_name, "vctun0", IFNAMSIZ - 1);
  if (ioctl(tun, TUNSETIFF, &ifr) != 0) return false;
  std::string setup = "ip link set lo up && ip link set vctun0 mtu " + std::to_string(mtu) +
                      " && ip addr add 10.89.0.1/24 dev vctun0 && ip link set vctun0 up";
  if (std::system(setup.c_str()) != 0) return false;
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  LogCapture log;
  vc_engine_t* e = vc_engine_new();
  vc_engine_set_log_callback(e, &LogCapture::sink, &log);
  std::string config = silent_proxy_config();
  if (config.empty() || vc_engine_start(e, tun, config.c_str()) != 0) return false;
  bool ok = check();
  vc_engine_free(e);
  return ok;
}

// The segment size the kernel settled on for a connection through the device.
int negotiated_mss() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(8080);
  inet_pton(AF_INET, "10.89.0.2", &to.sin_addr);
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int mss = -1;
  socklen_t len = sizeof mss;
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) getsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &mss, &len);
  ::close(s);
  return mss;
}

bool can_run() {
  return run_in_child([] { return geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && access("/dev/net/tun", R_OK) == 0; });
}

TEST(EngineTunDevice, TcpSegmentsTakeTheDevicesMtu) {
  if (!can_run()) GTEST_SKIP() << "needs root, network namespaces and TUN";
  struct Case {
    const char* name;
    int mtu;
    int mss;
  };
  for (const Case& c : {Case{"tunnel device", 16000, 15960}, Case{"jumbo device", 9000, 8960},
                      Case{"standard device", 1500, 1460}}) {
    EXPECT_TRUE(run_in_child([&] { return with_engine_on_device(c.mtu, [&] { return negotiated_mss() == c.mss; }); }))
        << c.name;
  }
}

TEST(EngineTunDevice, WholeJumboPacketsBothWays) {
  if (!can_run()) GTEST_SKIP() << "needs root, network namespaces and TUN";
  // A 15,972-byte echo fills a 16000-byte packet (the helper's MTU): it
  // reaches the stack whole and the stack's answer leaves whole (a cut
  // packet gets no answer).
  EXPECT_TRUE(run_in_child([] {
    return with_engine_on_device(16000, [] {
      return std::system("ping -c 1 -W 3 -M do -s 15972 10.89.0.2 >/dev/null 2>&1") == 0;
    });
  }));
}

}  // namespace
