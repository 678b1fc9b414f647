#include "flow/datagram_batch.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <string.h>

#include <new>

namespace vc {

namespace {

int system_sendmmsg(int fd, struct mmsghdr* msgs, unsigned int count, int flags) {
  return ::sendmmsg(fd, msgs, count, flags);
}
ssize_t system_sendmsg(int fd, const struct msghdr* msg, int flags) { return ::sendmsg(fd, msg, flags); }

bool socket_full(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS; }

}  // namespace

DatagramBatch::DatagramBatch(SendFn send, SendOneFn send_one)
    : send_(send != nullptr ? send : system_sendmmsg), send_one_(send_one != nullptr ? send_one : system_sendmsg) {}

bool DatagramBatch::add(int fd, void* owner, const uint8_t* bytes, size_t length, bool segments) {
  if (count_ == kMaxDatagrams || length > kBytes - used_) return false;
  if (!slots_) slots_.reset(new (std::nothrow) Slots);
  if (!slots_) return false;
  memcpy(slots_->bytes + used_, bytes, length);
  slots_->entries[count_++] = Entry{fd, owner, used_, length, segments};
  used_ += length;
  return true;
}

// How many datagrams from the run's place `next` on can leave as one
// segmentation-offload send: at least two of one size, the last one maybe
// shorter; 0 when fewer.
size_t DatagramBatch::segment_count(size_t next, size_t n) const {
  const struct iovec* iov = slots_->iov;
  size_t size = iov[next].iov_len;
  if (size == 0) return 0;  // an empty datagram is a send of its own
  size_t limit = kSegmentBytes / size < kMaxSegments ? kSegmentBytes / size : kMaxSegments;
  size_t k = next + 1;
  while (k < n && k - next < limit && iov[k].iov_len == size) ++k;
  if (k < n && k - next < limit && iov[k].iov_len < size && iov[k].iov_len > 0) ++k;
  return k - next >= 2 ? k - next : 0;
}

// One send of `count` datagrams from the run's place `next` on, cut by the
// kernel at the first one's size.
ssize_t DatagramBatch::send_segments(int fd, size_t next, size_t count) {
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  struct msghdr msg{};
  msg.msg_iov = slots_->iov + next;
  msg.msg_iovlen = count;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  auto size = static_cast<uint16_t>(slots_->iov[next].iov_len);
  memcpy(CMSG_DATA(c), &size, sizeof size);
  return send_one_(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The datagrams of one socket, `order` their places in the batch.
void DatagramBatch::send_run(const uint16_t* order, size_t n, const Hooks& hooks, Totals& totals) {
  Slots& s = *slots_;
  int fd = s.entries[order[0]].fd;
  bool segments = s.entries[order[0]].segments;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = s.entries[order[i]];
    s.iov[i] = {s.bytes + e.offset, e.length};
    memset(&s.msgs[i], 0, sizeof s.msgs[i]);
    s.msgs[i].msg_hdr.msg_iov = &s.iov[i];
    s.msgs[i].msg_hdr.msg_iovlen = 1;
  }
  auto hand_back = [&](size_t i, int err) {
    const Entry& e = s.entries[order[i]];
    if (hooks.unsent != nullptr) hooks.unsent(hooks.ctx, Unsent{e.owner, s.bytes + e.offset, e.length, err});
  };
  size_t next = 0;
  while (next < n) {
    size_t together = segments ? segment_count(next, n) : 0;
    if (together > 0) {
      ssize_t w = send_segments(fd, next, together);
      if (w >= 0) {
        for (size_t i = next; i < next + together; ++i) totals.sent_bytes += s.iov[i].iov_len;
        totals.sent += together;
        next += together;
        continue;
      }
      int err = errno;
      if (err == EINTR) continue;
      if (socket_full(err)) {
        for (; next < n; ++next, ++totals.held) hand_back(next, err);
        break;
      }
      if (err == EINVAL || err == EIO || err == EMSGSIZE) {
        // The offload is what the path refuses (datagrams larger than its
        // MTU allows, an IPsec route): the socket's datagrams go one by one.
        segments = false;
        if (hooks.no_segments != nullptr) hooks.no_segments(hooks.ctx, s.entries[order[0]].owner);
      } else {
        // The socket's own error (an earlier datagram's ICMP answer) takes
        // the first datagram with it, as it would in sendmmsg.
        hand_back(next++, err);
        ++totals.refused;
        continue;
      }
    }
    // Up to the next run that can leave in one send, or all that is left. A
    // socket that fails a datagram after taking others answers with how
    // many it took: the next call starts at the failed one and reports it.
    size_t upto = next + 1;
    while (segments && upto < n && segment_count(upto, n) == 0) ++upto;
    if (!segments) upto = n;
    int r = send_(fd, s.msgs + next, static_cast<unsigned int>(upto - next), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      for (size_t i = next; i < next + static_cast<size_t>(r); ++i) totals.sent_bytes += s.iov[i].iov_len;
      totals.sent += static_cast<size_t>(r);
      next += static_cast<size_t>(r);
      continue;
    }
    int err = r < 0 ? errno : EAGAIN;
    if (err == EINTR) continue;
    if (socket_full(err)) {
      for (; next < n; ++next, ++totals.held) hand_back(next, err);
      break;
    }
    hand_back(next++, err);
    ++totals.refused;
  }
}

DatagramBatch::Totals DatagramBatch::send(UnsentFn unsent, void* ctx, NoSegmentsFn no_segments) {
  Totals totals;
  const Hooks hooks{unsent, no_segments, ctx};
  if (count_ == 0) return totals;
  // Runs of one socket each, in the order of their first datagram; a
  // socket's datagrams keep their order.
  bool done[kMaxDatagrams] = {};
  uint16_t order[kMaxDatagrams];
  for (size_t first = 0; first < count_; ++first) {
    if (done[first]) continue;
    int fd = slots_->entries[first].fd;
    size_t n = 0;
    for (size_t i = first; i < count_; ++i) {
      if (done[i] || slots_->entries[i].fd != fd) continue;
      done[i] = true;
      order[n++] = static_cast<uint16_t>(i);
    }
    send_run(order, n, hooks, totals);
  }
  count_ = 0;
  used_ = 0;
  return totals;
}

}  // namespace vc
