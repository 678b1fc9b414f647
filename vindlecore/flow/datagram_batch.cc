#include "flow/datagram_batch.h"

#include <errno.h>
#include <string.h>

#include <new>

namespace vc {

namespace {

int system_sendmmsg(int fd, struct mmsghdr* msgs, unsigned int count, int flags) {
  return ::sendmmsg(fd, msgs, count, flags);
}

bool socket_full(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS; }

}  // namespace

DatagramBatch::DatagramBatch(SendFn send) : send_(send != nullptr ? send : system_sendmmsg) {}

bool DatagramBatch::add(int fd, void* owner, const uint8_t* bytes, size_t length) {
  if (count_ == kMaxDatagrams || length > kBytes - used_) return false;
  if (!slots_) slots_.reset(new (std::nothrow) Slots);
  if (!slots_) return false;
  memcpy(slots_->bytes + used_, bytes, length);
  slots_->entries[count_++] = Entry{fd, owner, used_, length};
  used_ += length;
  return true;
}

// The datagrams of one socket, `order` their places in the batch.
void DatagramBatch::send_run(const uint16_t* order, size_t n, UnsentFn unsent, void* ctx, Totals& totals) {
  Slots& s = *slots_;
  int fd = s.entries[order[0]].fd;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = s.entries[order[i]];
    s.iov[i] = {s.bytes + e.offset, e.length};
    memset(&s.msgs[i], 0, sizeof s.msgs[i]);
    s.msgs[i].msg_hdr.msg_iov = &s.iov[i];
    s.msgs[i].msg_hdr.msg_iovlen = 1;
  }
  auto hand_back = [&](size_t i, int err) {
    const Entry& e = s.entries[order[i]];
    if (unsent != nullptr) unsent(ctx, Unsent{e.owner, s.bytes + e.offset, e.length, err});
  };
  size_t next = 0;
  while (next < n) {
    // A socket that fails a datagram after taking others answers with how
    // many it took: the next call starts at the failed one and reports it.
    int r = send_(fd, s.msgs + next, static_cast<unsigned int>(n - next), MSG_DONTWAIT | MSG_NOSIGNAL);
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

DatagramBatch::Totals DatagramBatch::send(UnsentFn unsent, void* ctx) {
  Totals totals;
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
    send_run(order, n, unsent, ctx, totals);
  }
  count_ = 0;
  used_ = 0;
  return totals;
}

}  // namespace vc
