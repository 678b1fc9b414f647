// A point-to-point link with a fixed delay between two network namespaces,
// for throughput benchmarks on a kernel without netem: one TUN device in
// each namespace, and every packet read from one is written to the other
// DELAY_MS later (the same delay each way, so the round trip is twice it).
// The devices carry the kernel's large segments (virtio-net headers with
// TSO offered), so a 64 KiB send crosses as one packet as it would reach a
// NIC; their receive path runs in this process's write, as a NIC's runs in
// its interrupt, not in the sender's system call. Nothing is dropped or
// reordered here, and the queue grows without bound (a link whose only limit
// is its delay and the two ends' TCP windows), as long as each device's own
// queue holds what its sender sends while this thread is not reading: the
// kernel drops a packet past the device's queue length (500 by default; the
// caller sets it, `ip link set DEV txqueuelen N`). One thread carries each
// direction; on a link of small packets (2 KiB records sent one by one)
// those threads are what a NIC's interrupts would be, and may become the
// limit.
// Usage: vindle-delay-link NETNS_A DEV_A NETNS_B DEV_B DELAY_MS
//   NETNS_*: a network namespace file (/proc/PID/ns/net). Prints READY once
//   both devices exist; the caller gives them addresses and brings them up.
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPacketMax = 65536 + 64;  // a TSO packet and its virtio-net header

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A TUN device named NAME in the namespace of the file NETNS (this process
// stays there), non-blocking, with large segments offered.
int open_tun(const char* netns, const char* name) {
  int ns = open(netns, O_RDONLY | O_CLOEXEC);
  if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
    fprintf(stderr, "cannot enter %s: %s\n", netns, strerror(errno));
    return -1;
  }
  close(ns);
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "cannot open /dev/net/tun: %s\n", strerror(errno));
    return -1;
  }
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
  unsigned offload = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
  if (ioctl(fd, TUNSETIFF, &ifr) != 0 || ioctl(fd, TUNSETOFFLOAD, offload) != 0) {
    fprintf(stderr, "cannot set up %s: %s\n", name, strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

struct Packet {
  int64_t due_ns;
  std::vector<uint8_t> bytes;
};

// One direction: packets read from `from` wait here until they are due on `to`.
struct Direction {
  int from;
  int to;
  std::deque<Packet> queue;
  std::vector<std::vector<uint8_t>> spare;  // buffers of packets already sent

  void take(int64_t delay_ns) {
    for (int i = 0; i < 64; ++i) {
      std::vector<uint8_t> buf;
      if (!spare.empty()) {
        buf = std::move(spare.back());
        spare.pop_back();
      }
      buf.resize(kPacketMax);
      ssize_t n = read(from, buf.data(), buf.size());
      if (n <= 0) {
        spare.push_back(std::move(buf));
        return;
      }
      buf.resize(static_cast<size_t>(n));
      queue.push_back({now_ns() + delay_ns, std::move(buf)});
    }
  }
  // Moves packets until the device fails.
  void run(int64_t delay_ns) {
    for (;;) {
      int64_t now = now_ns();
      send_due(now);
      timespec wait{};
      if (!queue.empty()) {
        int64_t left = queue.front().due_ns > now ? queue.front().due_ns - now : 0;
        wait.tv_sec = left / 1000000000;
        wait.tv_nsec = left % 1000000000;
      }
      pollfd p{from, POLLIN, 0};
      int r = ppoll(&p, 1, queue.empty() ? nullptr : &wait, nullptr);
      if (r < 0 && errno != EINTR) return;
      if (p.revents & POLLIN) take(delay_ns);
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
  }
  void send_due(int64_t now) {
    while (!queue.empty() && queue.front().due_ns <= now) {
      Packet& p = queue.front();
      if (write(to, p.bytes.data(), p.bytes.size()) < 0 && errno == EAGAIN) return;
      if (spare.size() < 256) spare.push_back(std::move(p.bytes));
      queue.pop_front();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s NETNS_A DEV_A NETNS_B DEV_B DELAY_MS\n", argv[0]);
    return 2;
  }
  const int64_t delay_ns = static_cast<int64_t>(atof(argv[5]) * 1e6);
  int a = open_tun(argv[1], argv[2]);
  int b = a >= 0 ? open_tun(argv[3], argv[4]) : -1;
  if (b < 0) return 1;
  signal(SIGPIPE, SIG_IGN);
  printf("READY\n");
  fflush(stdout);
  // One thread per direction: the data and the acknowledgements never
  // wait for each other's system calls.
  Direction down{a, b, {}, {}};
  Direction up{b, a, {}, {}};
  std::thread other([&up, delay_ns] { up.run(delay_ns); });
  down.run(delay_ns);
  other.join();
  return 1;
}
