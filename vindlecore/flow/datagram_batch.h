// Datagrams to connected UDP sockets, gathered while the loop reads a burst
// of packets from the tunnel and sent together at its end: the datagrams of
// one socket leave in as few calls as the socket takes, in the order they
// came, instead of one send call each. Runs of one size (the last may be
// shorter) go as one segmentation-offload send each (UDP_SEGMENT: the kernel
// cuts them, one pass of its output path for up to 64 datagrams), the rest
// with sendmmsg.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <memory>

namespace vc {

// Loop thread only. The datagrams are copied in (the tunnel's read buffer is
// reused for the next packet); the copy buffer (half a MiB) is made with the
// first one.
class DatagramBatch {
 public:
  // sendmmsg's contract; tests hand in a scripted one.
  using SendFn = int (*)(int fd, struct mmsghdr* msgs, unsigned int count, int flags);
  // sendmsg's contract, for the segmentation-offload sends.
  using SendOneFn = ssize_t (*)(int fd, const struct msghdr* msg, int flags);
  static constexpr size_t kMaxDatagrams = 256;
  static constexpr size_t kBytes = 512 * 1024;
  // One segmentation-offload send carries at most this many datagrams and
  // bytes (the kernel's limits: 64 segments, one IP packet's length).
  static constexpr size_t kMaxSegments = 64;
  static constexpr size_t kSegmentBytes = 65000;

  // A datagram that did not leave, with the socket's answer: EAGAIN or
  // ENOBUFS when the socket was full (its owner may keep it for later), any
  // other error when the socket refused that datagram.
  struct Unsent {
    void* owner;
    const uint8_t* bytes;
    size_t length;
    int error;
  };
  using UnsentFn = void (*)(void* ctx, const Unsent& datagram);
  // Called for an owner whose socket refused a segmentation-offload send
  // (a path whose MTU is below the datagrams' size, an IPsec route): its
  // datagrams were sent one by one, and it should add them with
  // `segments` unset from then on.
  using NoSegmentsFn = void (*)(void* ctx, void* owner);
  struct Totals {
    size_t sent = 0;
    size_t sent_bytes = 0;
    size_t refused = 0;  // datagrams a socket refused: lost alone, the rest of the batch still went
    size_t held = 0;     // datagrams left over when their socket was full
  };

  explicit DatagramBatch(SendFn send = nullptr, SendOneFn send_one = nullptr);

  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  // Copies a datagram for fd in; false when the batch has no room left for
  // it (send the batch first) or no buffer could be had. `segments`: it may
  // leave in a segmentation-offload send with the socket's others.
  bool add(int fd, void* owner, const uint8_t* bytes, size_t length, bool segments = false);
  // Sends every datagram and empties the batch. A datagram a socket refuses
  // is handed to `unsent` and the socket's later datagrams still go; when a
  // socket is full, each of its datagrams not yet sent is handed to `unsent`
  // in order. `unsent` may not add to the batch.
  Totals send(UnsentFn unsent, void* ctx, NoSegmentsFn no_segments = nullptr);

 private:
  struct Entry {
    int fd;
    void* owner;
    size_t offset;
    size_t length;
    bool segments;
  };
  struct Hooks {
    UnsentFn unsent;
    NoSegmentsFn no_segments;
    void* ctx;
  };
  void send_run(const uint16_t* order, size_t n, const Hooks& hooks, Totals& totals);
  size_t segment_count(size_t next, size_t n) const;
  ssize_t send_segments(int fd, size_t next, size_t count);

  struct Slots {
    Entry entries[kMaxDatagrams];
    struct iovec iov[kMaxDatagrams];
    struct mmsghdr msgs[kMaxDatagrams];
    uint8_t bytes[kBytes];
  };

  SendFn send_;
  SendOneFn send_one_;
  std::unique_ptr<Slots> slots_;
  size_t used_ = 0;
  size_t count_ = 0;
};

}  // namespace vc
