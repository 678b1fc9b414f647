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
// queue holds what its sender sends while this process is not reading: the
// kernel drops a packet past the device's queue length (500 by default; the
// caller sets it, `ip link set DEV txqueuelen N`). Each direction has a
// reader and a writer thread (named "a>b-read", "a>b-write", "b>a-read",
// "b>a-write"); on a link of small packets (2 KiB records sent one by one)
// those threads are what a NIC's interrupts would be, and may become the
// limit: the writer's, which runs the receiving side's input path, first.
// Usage: vindle-delay-link NETNS_A DEV_A NETNS_B DEV_B DELAY_MS
//   NETNS_*: a network namespace file (/proc/PID/ns/net). Prints READY once
//   both devices exist; the caller gives them addresses and brings them up.
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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

// A packet's bytes: a buffer as large as the largest packet, never cleared
// (clearing 64 KiB per packet of a few KiB was a third of the link's CPU).
using Buffer = std::unique_ptr<uint8_t[]>;
struct Packet {
  int64_t due_ns = 0;
  Buffer bytes;
  size_t length = 0;
};

// One direction: a reader thread takes packets from `from` and stamps them
// with the time they are due; a writer thread hands each to `to` at that
// time. The writer's system call runs the receiving namespace's whole input
// path, the reader's the copy out of the sending device: two threads let
// them run at once.
class Direction {
 public:
  Direction(int from, int to, int64_t delay_ns, const char* name) : from_(from), to_(to), delay_ns_(delay_ns) {
    snprintf(name_, sizeof name_, "%s", name);
  }

  // Reads until the device fails.
  void read_loop() {
    name_thread("read");
    std::vector<Packet> batch;
    std::vector<Buffer> free;
    for (;;) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      if (!(p.revents & POLLIN)) continue;
      for (int i = 0; i < kBatch; ++i) {
        if (free.empty()) take_spare(free);
        ssize_t n = read(from_, free.back().get(), kPacketMax);
        if (n <= 0) break;
        batch.push_back({now_ns() + delay_ns_, std::move(free.back()), static_cast<size_t>(n)});
        free.pop_back();
      }
      if (batch.empty()) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      bool was_empty = queue_.empty();
      for (Packet& packet : batch) queue_.push_back(std::move(packet));
      batch.clear();
      // A writer with packets queued already sleeps until the first is due,
      // and these are due later: only one with nothing to wait for is woken.
      if (was_empty) ready_.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    ready_.notify_one();
  }

  // Writes each packet when it is due, until the reader ends.
  void write_loop() {
    name_thread("write");
    std::vector<Packet> due;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return ended_ || !queue_.empty(); });
      if (ended_) return;
      const int64_t first = queue_.front().due_ns;
      lock.unlock();
      sleep_until(first);
      lock.lock();
      const int64_t now = now_ns();
      while (!queue_.empty() && queue_.front().due_ns <= now) {
        due.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      lock.unlock();
      // A packet the device refuses is lost, as on a wire.
      for (const Packet& packet : due)
        if (write(to_, packet.bytes.get(), packet.length) < 0) ++refused_;
      lock.lock();
      for (Packet& packet : due)
        if (spare_.size() < kSpareMax) spare_.push_back(std::move(packet.bytes));
      due.clear();
    }
  }

 private:
  static constexpr int kBatch = 64;
  static constexpr size_t kSpareMax = 1024;

  void name_thread(const char* role) {
    char name[16];
    snprintf(name, sizeof name, "%s-%s", name_, role);
    pthread_setname_np(pthread_self(), name);
  }
  // Fills `free` with buffers sent already, or new ones.
  void take_spare(std::vector<Buffer>& free) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (!spare_.empty() && free.size() < kBatch) {
        free.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    while (free.size() < kBatch) free.push_back(std::make_unique_for_overwrite<uint8_t[]>(kPacketMax));
  }
  static void sleep_until(int64_t due_ns) {
    timespec t{static_cast<time_t>(due_ns / 1000000000), static_cast<long>(due_ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
  }

  const int from_;
  const int to_;
  const int64_t delay_ns_;
  char name_[8];
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Packet> queue_;  // guarded by mutex_, in the order read
  std::vector<Buffer> spare_;  // guarded by mutex_
  bool ended_ = false;         // guarded by mutex_
  uint64_t refused_ = 0;       // the writer's own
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
  // Two threads per direction: the data and the acknowledgements never
  // wait for each other's system calls. Threads are named for the device
  // they read ("a>b" carries what reaches DEV_A towards DEV_B).
  Direction forth(a, b, delay_ns, "a>b");
  Direction back(b, a, delay_ns, "b>a");
  std::thread threads[] = {std::thread([&forth] { forth.read_loop(); }), std::thread([&forth] { forth.write_loop(); }),
                           std::thread([&back] { back.read_loop(); }), std::thread([&back] { back.write_loop(); })};
  for (std::thread& t : threads) t.join();
  return 1;
}
