#include "stream/socket_layers.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "stream/out_queue.h"
#include "common/random.h"
#include "common/unique_fd.h"

namespace vc {
namespace {

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ENOTCONN || e == EINPROGRESS; }

class TcpSocketLayer final : public LayerBase<TcpSocketLayer> {
 public:
  explicit TcpSocketLayer(UniqueFd fd) : fd_(std::move(fd)) { bind_optional(); }

  ssize_t read(uint8_t* buf, size_t cap) {
    ssize_t n = ::recv(fd_.get(), buf, cap, 0);
    if (n > 0) return n;
    if (n == 0) return -1;
    return would_block(errno) || errno == EINTR ? 0 : -1;
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (error_ != 0) return -1;
    if (len == 0) return 0;
    if (fragment_on_ && !fragment_done_ && is_client_hello(bytes, len)) {
      fragment_done_ = true;
      return write_fragmented(bytes, len);
    }
    if (queue_.queued() > 0) {
      if (!queue_.append(bytes, len)) return -1;
      drain();
      return error_ != 0 ? -1 : static_cast<ssize_t>(len);
    }
    ssize_t n = ::send(fd_.get(), bytes, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (!would_block(errno) && errno != EINTR) {
        error_ = errno != 0 ? errno : EIO;
        return -1;
      }
      n = 0;
    }
    if (static_cast<size_t>(n) < len && !queue_.append(bytes + n, len - static_cast<size_t>(n))) return -1;
    return static_cast<ssize_t>(len);
  }

  int flush() {
    if (error_ != 0) return -1;
    drain();
    if (error_ != 0) return -1;
    return static_cast<int>(queue_.queued());
  }

  // The client finished sending: once the queue is empty, the socket's
  // sending side is shut so the server sees the end of the stream.
  void shutdown_write() {
    shutdown_pending_ = true;
    drain();
  }

  void enable_fragment(uint16_t lo, uint16_t hi) {
    fragment_on_ = true;
    frag_min_ = lo;
    frag_max_ = hi;
  }
  int fd() const { return fd_.get(); }

 private:
  void drain() {
    while (queue_.queued() > 0) {
      ssize_t n = ::send(fd_.get(), queue_.data(), queue_.queued(), MSG_NOSIGNAL);
      if (n > 0) {
        queue_.consume(static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || would_block(errno) || errno == EINTR) break;
      error_ = errno != 0 ? errno : EIO;
      break;
    }
    if (queue_.queued() == 0 && shutdown_pending_ && !shut_) {
      ::shutdown(fd_.get(), SHUT_WR);
      shut_ = true;
    }
  }

  static bool is_client_hello(const uint8_t* b, size_t len) {
    if (len <= 8 || b[0] != 22 || b[1] != 3 || b[2] > 4 || b[5] != 1) return false;
    size_t record = (static_cast<size_t>(b[3]) << 8) | b[4];
    size_t hs = (static_cast<size_t>(b[6]) << 16) | (static_cast<size_t>(b[7]) << 8) | b[8];
    return record + 5 == len && record >= hs + 4;
  }

  ssize_t write_fragmented(const uint8_t* b, size_t len) {
    size_t lo = frag_min_ != 0 ? frag_min_ : 40;
    size_t hi = frag_max_ != 0 ? frag_max_ : 60;
    size_t upper = lo > hi ? lo : hi;
    const uint8_t* p = b + 5;
    size_t remain = len - 5;
    while (remain > 0) {
      size_t piece;
      if (remain < upper) piece = remain;
      else piece = lo < hi ? lo + random_below(static_cast<uint32_t>(hi - lo)) : lo;
      if (piece == 0) piece = 1;
      if (piece > remain) piece = remain;
      uint8_t header[5] = {22, b[1], b[2], static_cast<uint8_t>(piece >> 8), static_cast<uint8_t>(piece)};
      if (!queue_.append(header, 5) || !queue_.append(p, piece)) return -1;
      p += piece;
      remain -= piece;
    }
    drain();
    return error_ != 0 ? -1 : static_cast<ssize_t>(len);
  }

  UniqueFd fd_;
  // What the socket has not taken yet. The socket takes every write; owners
  // stop feeding it above VC_FLUSH_HIGH_MARK by its flush answer.
  OutQueue queue_;
  int error_ = 0;
  bool fragment_on_ = false;
  bool fragment_done_ = false;
  uint16_t frag_min_ = 0;
  uint16_t frag_max_ = 0;
  bool shutdown_pending_ = false;
  bool shut_ = false;
};

class UdpSocketLayer final : public LayerBase<UdpSocketLayer> {
 public:
  explicit UdpSocketLayer(UniqueFd fd) : fd_(std::move(fd)) { bind_optional(); }
  ssize_t read(uint8_t* buf, size_t cap) {
    ssize_t n = ::recv(fd_.get(), buf, cap, 0);
    if (n >= 0) return n;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  }
  ssize_t write(const uint8_t* bytes, size_t len) {
    ssize_t n = ::send(fd_.get(), bytes, len, MSG_NOSIGNAL);
    if (n >= 0) return n;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

int32_t io_read(vc_sock_io_t* io, uint8_t* buf, size_t cap) {
  ssize_t n = ::recv(io->fd, buf, cap, 0);
  if (n > 0) return static_cast<int32_t>(n);
  if (n < 0 && (would_block(errno) || errno == EINTR)) return 0;
  return -1;
}
int32_t io_write(vc_sock_io_t* io, const uint8_t* bytes, size_t len) {
  ssize_t n = ::send(io->fd, bytes, len, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int32_t>(n);
  return (would_block(errno) || errno == EINTR) ? 0 : -1;
}
void io_close(vc_sock_io_t* io) {
  if (io->fd >= 0) ::close(io->fd);
  delete io;
}

}  // namespace
}  // namespace vc

using namespace vc;

// On failure the descriptor stays with the caller.
extern "C" vc_stream_t* vc_tcp_sock_stream_new(int fd) {
  auto* l = new (std::nothrow) TcpSocketLayer(UniqueFd(fd));
  return l != nullptr ? l->record() : nullptr;
}

extern "C" vc_stream_t* vc_udp_sock_stream_new(int fd) {
  auto* l = new (std::nothrow) UdpSocketLayer(UniqueFd(fd));
  return l != nullptr ? l->record() : nullptr;
}

extern "C" vc_sock_io_t* vc_sock_io_new(int fd) {
  auto* io = new (std::nothrow) vc_sock_io_t{};
  if (io == nullptr) return nullptr;
  io->state = io;
  io->fd = fd;
  io->read = io_read;
  io->write = io_write;
  io->close = io_close;
  return io;
}

extern "C" int vc_tcp_sock_set_fragment(vc_stream_t* s, uint16_t lo, uint16_t hi) {
  if (!TcpSocketLayer::is(s)) return -1;
  TcpSocketLayer::from(s)->enable_fragment(lo, hi);
  return 0;
}

extern "C" int vc_sock_stream_fd(const vc_stream_t* s) {
  if (TcpSocketLayer::is(s)) return TcpSocketLayer::from(const_cast<vc_stream_t*>(s))->fd();
  if (UdpSocketLayer::is(s)) return UdpSocketLayer::from(const_cast<vc_stream_t*>(s))->fd();
  return -1;
}
