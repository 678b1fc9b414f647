#include "flow/flow.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "chain/chain.h"
#include "chain/dialer.h"
#include "common/engine_record.h"
#include "common/text.h"
#include "dns/dns_forward.h"
#include "dns/dns_stream.h"
#include "dns/fakeip.h"
#include "dns/tun_dns.h"
#include "common/relay_direction.h"
#include "flow/udp_session.h"
#include "loop/loop.h"
#include "mitm/mitm_session.h"
#include "protocol/protocol_registry.h"
#include "route/policy.h"
#include "route/router.h"
#include "stream/socket_layers.h"
#include "tun/stack.h"

namespace {

// Bytes waiting in one direction: appended at the end, consumed from the
// front; the unconsumed part moves to the front when the end runs out of
// room. Its memory goes back once it runs empty after a burst.
class ByteQueue {
 public:
  size_t size() const { return tail_ - head_; }
  bool empty() const { return tail_ == head_; }
  const uint8_t* data() const { return bytes_.get() + head_; }
  // Room for n more bytes at the end (not cleared); the caller fills them.
  uint8_t* extend(size_t n) {
    if (tail_ + n > capacity_) {
      size_t used = size();
      if (used + n <= capacity_ && head_ >= capacity_ / 2) {
        memmove(bytes_.get(), bytes_.get() + head_, used);
      } else {
        size_t capacity = capacity_ != 0 ? capacity_ : 16384;
        while (capacity < used + n) capacity *= 2;
        std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
        if (used > 0) memcpy(grown.get(), bytes_.get() + head_, used);
        bytes_ = std::move(grown);
        capacity_ = capacity;
      }
      head_ = 0;
      tail_ = used;
    }
    uint8_t* at = bytes_.get() + tail_;
    tail_ += n;
    return at;
  }
  void consume(size_t n) {
    head_ += n;
    if (head_ >= tail_) clear();
  }
  void clear() {
    head_ = tail_ = 0;
    if (capacity_ > kKeep) {
      bytes_.reset();
      capacity_ = 0;
    }
  }

 private:
  static constexpr size_t kKeep = 16384;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t tail_ = 0;
};

struct Flow {
  vc_engine_t* engine = nullptr;  // the engine whose table holds the flow
  vc_stream_t* stream = nullptr;
  vc_tcp_conn_t* pcb = nullptr;
  vc_target_t target{};
  int fd = -1;
  bool polled = false;
  bool datagram = false;
  bool intercepted = false;  // the stream is an interception session
  uint64_t bytes_down = 0;
  uint64_t bytes_up = 0;
  // Upstream to the stack; holds what the stack's queue could not take.
  vc::RelayDirection download;
  bool backend_eof = false;
  // The stream is the upstream socket itself (no layer between): its reads
  // are the socket's own.
  bool bare_socket = false;
  bool upstream_fin_seen = false;  // the loop reported the server's FIN
  // A tunnel layer's handshake (SOCKS5, HTTP CONNECT) holds the client's
  // bytes until the server answers: they wait for readability, not for room.
  bool awaiting_answer = false;
  // A write to a tunnel layer just read from the socket or sent a request
  // (so a read now would find nothing the loop has not reported).
  bool tunnel_read_taken = false;
  bool answer_readable = false;  // pumped on the socket's readability
  bool half_closed = false;
  bool fin_pending = false;  // the client's FIN waits for the connect or for buffered bytes
  ByteQueue up;  // delivered by the stack inside its window, not yet written upstream
  bool up_scheduled = false;  // on the list written at the end of this TUN read batch
  bool write_watched = false;
  bool reads_paused = false;
  bool down_budget_spent = false;  // the last pump stopped at its budget with upstream bytes maybe left
  bool deferred = false;
  uint32_t created_ms = 0;
  bool client_data_seen = false;
  bool early_started = false;
  uint32_t defer_ms = 0;
  bool closed = false;
  uint32_t connect_ms = 0;
  bool connected = false;
  bool connecting = false;
  Flow* next = nullptr;
  Flow* prev = nullptr;
  Flow* next_closed = nullptr;
  Flow* next_scheduled = nullptr;
  vc_io_watch_t io_watch{};
  vc_io_watch_t timer_watch{};
  char text[64]{};  // destination as text
};

// Upload: client bytes gathered during a TUN read batch go upstream in one
// write per flow at its end, or at once past this many.
constexpr size_t kUpWriteNow = 256 * 1024;
// A delivered segment at least this large is written upstream at once,
// from the stack's own buffer, when no bytes of the flow wait before it.
// On the TUN bench that send is two thirds of the loop's time in an upload
// DIRECT: a send into a local socket runs the receiver's input path and its
// wake-up inside the sender's system call. Handing these segments to a
// thread of their own (the window open at the hand-off, each buffer freed
// by the loop as it took the job back) was measured there in four
// alternating rounds: 8.8-13.0 Gbit/s, median 10.1, against 10.2-11.9,
// median 11.1, with the loop sending. The sender's copy out of buffers
// another core had just filled cost about what the loop gave up, so the
// loop sends them itself.
constexpr size_t kUpWriteDirect = 32 * 1024;
// Download: one upstream read takes at most this much (the most one stack
// write takes), and one pump at most kDownBudget: the loop gets back to the
// TUN (and to other flows) within a fraction of a millisecond however much a
// fast server has ready.
constexpr size_t kDownChunk = 65535;
constexpr size_t kDownBudget = 256 * 1024;
// The loop thread's upstream read buffer: one read takes up to this much
// (one read and one window update of the upstream connection per 256 KiB
// instead of per 64 KiB). A stream may wake another flow from inside its
// read: that flow then reads into a buffer of kDownChunk on the stack.
// The stack copies what it is handed (tcp_write). Reading the socket
// straight into segment buffers of the stack instead, queued as they lie
// (an lwIP call that takes a filled buffer as a segment), was measured on
// the TUN bench, DIRECT, a 1 GiB curl in six alternating rounds: the copy
// fell from a quarter of the loop thread's time to a twentieth, but the
// socket's read into those buffers, fresh memory where this one stays in the
// cache, grew by as much. Throughput and CPU stayed within the rounds'
// spread (1,465 against 1,650 MB/s; 1.05 against 1.07 s of CPU per GiB),
// so downloads are read here and copied.
constexpr size_t kDownRead = 256 * 1024;
struct DownReadBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  bool busy = false;
};

}  // namespace

namespace vc {
// An engine's flows (loop thread): every live flow, those closed during this
// pass (freed at its end), those with client bytes to write upstream at the
// end of the TUN read batch, and the upstream read buffer they share.
struct FlowTable {
  Flow* all = nullptr;
  Flow* closed = nullptr;
  Flow* scheduled = nullptr;
  size_t count = 0;
  DownReadBuffer down_read;
  FlowTable() = default;
  FlowTable(const FlowTable&) = delete;
  FlowTable& operator=(const FlowTable&) = delete;
  ~FlowTable() {
    while (closed != nullptr) {
      Flow* f = closed;
      closed = f->next_closed;
      delete f;
    }
  }
};

std::unique_ptr<FlowTable, PartDeleter> make_flow_table() {
  return std::unique_ptr<FlowTable, PartDeleter>(new FlowTable());
}
void PartDeleter::operator()(FlowTable* flows) const noexcept { delete flows; }
}  // namespace vc

namespace {

vc::FlowTable& table_of(const Flow* f) { return *f->engine->flows; }

void unschedule(Flow* f) {
  if (!f->up_scheduled) return;
  f->up_scheduled = false;
  for (Flow** p = &table_of(f).scheduled; *p != nullptr; p = &(*p)->next_scheduled) {
    if (*p == f) {
      *p = f->next_scheduled;
      break;
    }
  }
  f->next_scheduled = nullptr;
}

uint32_t now32() { return static_cast<uint32_t>(sys_now()); }
vc_loop_t* loop(const Flow* f) { return f->engine->loop; }

void unlink_all(Flow* f) {
  vc::FlowTable& table = table_of(f);
  if (f->prev != nullptr) f->prev->next = f->next;
  else if (table.all == f) table.all = f->next;
  if (f->next != nullptr) f->next->prev = f->prev;
  f->next = f->prev = nullptr;
  --table.count;
}

uintptr_t timer_ident(Flow* f) {
  return f->fd >= 0 ? static_cast<uintptr_t>(f->fd) : reinterpret_cast<uintptr_t>(f);
}

void flow_close(Flow* f);
void pump_up(Flow* f);
void pump_down(Flow* f);

void detach_and_abort(Flow* f) {
  vc_tcp_conn_t* pcb = f->pcb;
  f->pcb = nullptr;
  if (pcb != nullptr) vc_tcp_conn_attach(pcb, nullptr);
  flow_close(f);
  if (pcb != nullptr) vc_tcp_conn_abort(pcb);
}

// The stack sends what it still holds for the client with the FIN, which
// rides on the last of those segments: a response and the close that follows
// it reach the client as one packet when the two were read together, so no
// output is forced just before.
void graceful_close(Flow* f) {
  vc_tcp_conn_t* pcb = f->pcb;
  f->pcb = nullptr;
  if (pcb != nullptr) {
    vc_tcp_conn_attach(pcb, nullptr);
    vc_tcp_conn_close(pcb);
  }
  flow_close(f);
}

void pause_reads(Flow* f) {
  if (f->datagram || f->reads_paused || f->fd < 0) return;
  vc_loop_unwatch_fd(loop(f), f->fd, VC_FILTER_READ);
  f->reads_paused = true;
}

void on_io(vc_io_watch_t* w, int32_t readable, int32_t writable, int32_t filter);
void on_timer(vc_io_watch_t* w, int32_t, int32_t, int32_t);
void on_wake(void* arg);

// Puts an interception session in front of the flow's new stream when the
// host asks for it. The session answers the client's handshake from memory,
// so the flow is polled as well as woken by its socket.
void intercept_if_wanted(Flow* f) {
  const char* host = f->target.addr_type == VC_ADDR_DOMAIN ? reinterpret_cast<const char*>(f->target.addr) : f->text;
  bool intercepted = false;
  f->stream = vc::mitm::intercept_if_wanted(f->engine, f->stream, host, f->target.port, intercepted);
  if (intercepted) {
    f->intercepted = true;
    f->polled = true;
  }
}

void arm(Flow* f) {
  vc_loop_t* l = loop(f);
  if (l == nullptr) return;
  f->io_watch.ctx = f;
  f->io_watch.fd = f->fd;
  f->io_watch.handler = on_io;
  if (f->stream != nullptr) {
    f->stream->wake_arg = f;
    f->stream->wake_fn = on_wake;
  }
  if (f->fd >= 0) {
    // A connecting socket is watched both ways in one registration: the
    // write side reports the connect's end.
    if (f->polled) {
      vc_loop_watch_fd(l, f->fd, VC_FILTER_READ, &f->io_watch);
    } else {
      vc_loop_set_fd_watches(l, f->fd, &f->io_watch, &f->io_watch);
      f->write_watched = true;
    }
  }
  if (f->polled) {
    f->timer_watch.ctx = f;
    f->timer_watch.handler = on_timer;
    vc_loop_add_timer(l, timer_ident(f), 20, &f->timer_watch);
  }
  if (f->fd >= 0) {
    f->connected = false;
    f->connect_ms = now32();
    f->connecting = true;
  }
  f->bare_socket = f->fd >= 0 && !f->polled && vc_sock_stream_fd(f->stream) == f->fd;
}

// A tunnel layer whose handshake is done (SOCKS5, HTTP CONNECT) only
// forwards: the flow takes the layer below in its place, and when that is
// the flow's own socket pumps it as it pumps a DIRECT one (a short read ends
// the pump, the loop's FIN report ends the download, the close drops the
// socket's registration). A polled chain (TLS under the tunnel, a session
// shared by flows) and an intercepted one keep their layers.
bool unwrap_stream(Flow* f) {
  vc_stream_t* s = f->stream;
  if (s->unwrap == nullptr || f->polled || f->intercepted || f->fd < 0) return false;
  vc_stream_t* inner = s->unwrap(s);
  if (inner == nullptr) return false;
  s->wake_arg = nullptr;
  s->wake_fn = nullptr;
  s->close(s);
  f->stream = inner;
  inner->wake_arg = f;
  inner->wake_fn = on_wake;
  f->bare_socket = vc_sock_stream_fd(inner) == f->fd;
  vc_logf(0, "[CONN] tunnel up, its layer dropped for %s:%d", f->text, f->target.port);
  return true;
}

// After a write to a tunnel layer still in the chain: nothing taken means its
// handshake waits for the server (it sent a request or read for the answer
// just now); bytes taken mean the tunnel is up and the layer may go, its last
// reads done inside this write.
void note_tunnel_write(Flow* f, ssize_t n) {
  if (f->polled || f->intercepted) return;
  f->awaiting_answer = n == 0;
  if (n == 0 || (n > 0 && unwrap_stream(f))) f->tunnel_read_taken = true;
}

// After a read through a tunnel layer: once the layer is gone, the client's
// bytes its handshake held go upstream. False when the flow ended.
bool note_tunnel_read(Flow* f) {
  if (!unwrap_stream(f) || !f->awaiting_answer) return true;
  f->awaiting_answer = false;
  if (!f->up.empty()) pump_up(f);
  return !f->closed && f->pcb != nullptr;
}

void defer(Flow* f) {
  if (loop(f) == nullptr || f->deferred) return;
  f->deferred = true;
  f->defer_ms = now32();
}

bool outbound_is_polled(const vc_outbound_t* o) {
  if (o == nullptr) return false;
  if (o->security == VC_SECURITY_TLS || o->security == VC_SECURITY_REALITY) return true;
  if (o->transport == VC_TRANSPORT_GRPC || o->transport == VC_TRANSPORT_MKCP || o->transport == VC_TRANSPORT_H2)
    return true;
  if (o->plugin == "kcptun" || o->shadowtls_version != 0) return true;
  // v2ray-plugin's Mux.Cool sub-streams have no socket of their own.
  if (o->plugin == "v2ray-plugin" || o->plugin == "v2ray_plugin") return true;
  if (o->kind == VC_OUT_WIREGUARD || o->kind == VC_OUT_OPENCONNECT) return true;
  // A protocol's own connection (QUIC, a pooled session) or a Mux.Cool
  // sub-stream.
  const vc::ProtocolEntry* own = vc::protocol_entry(o->kind);
  return own != nullptr && (own->connect != nullptr || (own->mux_carrier != nullptr && o->mux != 0));
}

bool outbound_is_datagram(const vc_outbound_t* o) { return o != nullptr && vc_outbound_is_udp(o) != 0; }

void flow_close(Flow* f) {
  if (f->closed) return;
  f->connecting = false;
  unschedule(f);
  unlink_all(f);
  vc_logf(1, "[CONN] CLOSE %s:%d step=1 up=%llu down=%llu", f->text, f->target.port,
          static_cast<unsigned long long>(f->bytes_up), static_cast<unsigned long long>(f->bytes_down));
  vc_engine_t* e = f->engine;
  if (f->bytes_up > 0 || f->bytes_down > 0) {
    if (vc_conn_log_cb cb = e->conn_log_cb.load()) {
      const char* host = f->target.addr_type == VC_ADDR_DOMAIN && f->target.addr[0] != 0
                             ? reinterpret_cast<const char*>(f->target.addr)
                             : f->text;
      cb(e->conn_log_ud.load(), host, f->text, f->target.port, f->bytes_up, f->bytes_down);
    }
  }
  if (f->pcb != nullptr) {
    vc_tcp_conn_t* pcb = f->pcb;
    f->pcb = nullptr;
    vc_tcp_conn_attach(pcb, nullptr);
    vc_tcp_conn_abort(pcb);
  }
  vc_logf(0, "[CONN] CLOSE step=2 del_fd");
  if (f->fd >= 0) {
    // A socket that is the stream itself goes with the stream's close just
    // below, and with it its registration.
    if (f->bare_socket) vc_loop_forget_fd(loop(f), f->fd);
    else if (f->write_watched) vc_loop_set_fd_watches(loop(f), f->fd, nullptr, nullptr);
    else vc_loop_unwatch_fd(loop(f), f->fd, VC_FILTER_READ);
  }
  if (f->polled) vc_loop_del_timer(loop(f), timer_ident(f));
  f->deferred = false;
  vc_logf(0, "[CONN] CLOSE step=3 backend_close");
  if (f->stream != nullptr) {
    f->stream->wake_arg = nullptr;
    f->stream->wake_fn = nullptr;
    f->stream->close(f->stream);
    f->stream = nullptr;
  } else if (f->fd >= 0) {
    ::close(f->fd);
  }
  f->fd = -1;
  vc_logf(0, "[CONN] CLOSE step=4 free");
  f->closed = true;
  vc::FlowTable& table = table_of(f);
  f->next_closed = table.closed;
  table.closed = f;
}

// Writes bytes the client sent upstream: the bytes the chain took (the
// window opens for them), 0 when it takes nothing now, -1 when the flow
// ended (with it the bytes).
ssize_t write_up(Flow* f, vc_engine_t* e, const uint8_t* data, size_t size) {
  // The handshake holding the client's bytes takes them only once the
  // server's answer is in, which the socket's readability reports.
  if (f->awaiting_answer && !f->answer_readable) return 0;
  if (f->stream->flush != nullptr &&
      static_cast<uint32_t>(f->stream->flush(f->stream)) > static_cast<uint32_t>(VC_FLUSH_HIGH_MARK))
    return 0;
  ssize_t n = f->stream->write(f->stream, data, size);
  if (f->stream->unwrap != nullptr) note_tunnel_write(f, n);
  if (n > 0) {
    uint64_t before = f->bytes_up;
    // The window opens only for what the chain took.
    vc_tcp_conn_recved(f->pcb, static_cast<size_t>(n));
    f->bytes_up += static_cast<uint64_t>(n);
    if (e != nullptr) e->bytes_up.fetch_add(static_cast<uint64_t>(n));
    if (vc_log_sample_due(before, static_cast<size_t>(n)))
      vc_logf(0, "[DATA] → %zd bytes from client to backend (%s:%d)", n, f->text, f->target.port);
    return n;
  }
  if (n == 0) return 0;
  if (n == VC_IO_WRITE_CLOSED) {
    vc_tcp_conn_recved(f->pcb, size);
    vc_logf(2, "[CONN] upstream write side closed, FIN flow %s:%d", f->text, f->target.port);
    flow_close(f);
    return -1;
  }
  // Dropping the client's bytes and carrying on would hand the server a
  // stream with a hole in it: the connection is reset instead.
  vc_logf(3, "[CONN] upstream write error (%zu bytes unsent), RST client %s:%d", size, f->text, f->target.port);
  flow_close(f);
  return -1;
}

void pump_up(Flow* f) {
  if (f->closed || f->pcb == nullptr || f->stream == nullptr || f->stream->write == nullptr) return;
  vc_engine_t* e = f->engine;
  while (!f->up.empty()) {
    ssize_t n = write_up(f, e, f->up.data(), f->up.size());
    if (n < 0) return;
    if (n == 0) break;
    f->up.consume(static_cast<size_t>(n));
  }
  if (f->fin_pending && f->up.empty() && (f->connected || f->fd < 0)) {
    f->fin_pending = false;
    f->stream->shutdown_write(f->stream);
    if (f->closed) return;
  }
  int d = f->stream->flush != nullptr ? f->stream->flush(f->stream) : 0;
  if (d > 0 || (!f->up.empty() && !f->awaiting_answer)) {
    if (!f->write_watched && !f->polled && f->fd >= 0) {
      vc_loop_watch_fd(loop(f), f->fd, VC_FILTER_WRITE, &f->io_watch);
      f->write_watched = true;
      vc_logf(0, "[DATA] ↪ upstream backlogged (%zu buf + %d queued), awaiting writable %s:%d", f->up.size(), d,
              f->text, f->target.port);
    }
  } else if (f->connected && f->write_watched) {
    vc_loop_unwatch_fd(loop(f), f->fd, VC_FILTER_WRITE);
    f->write_watched = false;
  }
}

// The stack as the sink of a flow's download: it takes what fits in its send
// buffer, at most kDownChunk bytes a write; -1 once a write fails for good.
ssize_t write_down(Flow* f, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t piece = length - done;
    size_t space = vc_tcp_conn_sndbuf(f->pcb);
    if (piece > space) piece = space;
    if (piece > kDownChunk) piece = kDownChunk;
    if (piece == 0) break;
    int rc = vc_tcp_conn_write(f->pcb, bytes + done, piece);
    if (rc == VC_STACK_ERR_MEM) break;
    if (rc != VC_STACK_OK) {
      vc_logf(3, "[DATA] tcp_write fatal err=%d on %s:%d", rc, f->text, f->target.port);
      return -1;
    }
    done += piece;
  }
  if (done > 0) {
    uint64_t before = f->bytes_down;
    f->bytes_down += done;
    if (vc_log_sample_due(before, done))
      vc_logf(0, "[DATA] ← %zu bytes from backend to %s:%d", done, f->text, f->target.port);
  }
  return static_cast<ssize_t>(done);
}

void pump_down(Flow* f) {
  if (f->closed || f->pcb == nullptr || f->stream == nullptr || f->stream->read == nullptr) return;
  if (f->stream->poll != nullptr) f->stream->poll(f->stream);
  if (f->closed || f->pcb == nullptr) return;
  // Upstream bytes are read in large chunks into the buffer the table's
  // flows share and go straight into the stack's send queue; only what the
  // queue cannot take is kept by the flow's download direction, and the
  // upstream is not read again before those bytes have left.
  ssize_t got = 0;  // what the last read answered
  auto read = [f, &got](uint8_t* into, size_t size) -> ssize_t {
    got = f->stream->read(f->stream, into, size);
    if (f->closed || f->pcb == nullptr) return vc::RelayDirection::kSourceFailed;
    return got < 0 ? vc::RelayDirection::kSourceEnded : got;
  };
  auto write = [f](const uint8_t* bytes, size_t length) { return write_down(f, bytes, length); };
  using State = vc::RelayDirection::State;
  // The direction ended or failed: the flow ends with it.
  auto finish = [f](State state) {
    if (f->closed || f->pcb == nullptr) return;
    if (state == State::kFailed) {
      vc_logf(3, "[CONN] download to the client failed %s:%d — RST client", f->text, f->target.port);
      detach_and_abort(f);
    } else if (f->stream->unwrap != nullptr && !f->polled && !f->intercepted && f->bytes_down == 0) {
      // A tunnel layer still in the chain has not finished its handshake:
      // the proxy refused or dropped the connection before it was made,
      // which the client learns as it learns of a refused connect.
      vc_logf(3, "[CONN] tunnel handshake failed %s:%d — RST client", f->text, f->target.port);
      detach_and_abort(f);
    } else {
      f->backend_eof = true;
      vc_logf(0, "[CONN] backend EOF/close on %s:%d", f->text, f->target.port);
      graceful_close(f);
    }
  };
  uint8_t small[kDownChunk];
  uint8_t* buffer = small;
  size_t capacity = sizeof small;
  DownReadBuffer& down_read = table_of(f).down_read;
  bool shared = !down_read.busy;
  if (shared) {
    if (!down_read.bytes) down_read.bytes.reset(new (std::nothrow) uint8_t[kDownRead]);
    shared = down_read.bytes != nullptr;
  }
  if (shared) {
    buffer = down_read.bytes.get();
    capacity = kDownRead;
    down_read.busy = true;
  }
  struct Release {
    DownReadBuffer& down_read;
    bool shared;
    ~Release() {
      if (shared) down_read.busy = false;
    }
  } release{down_read, shared};
  vc::RelayDirection& down = f->download;
  if (down.held() > 0) {
    State state = down.pump_lent(buffer, capacity, read, write, 0);
    if (down.done()) {
      finish(state);
      return;
    }
    if (state == State::kWaitingSink) {
      vc_logf(0, "[DATA] ↩ sndbuf full, %zu bytes pending for %s:%d", down.held(), f->text, f->target.port);
      vc_tcp_conn_output(f->pcb);
      pause_reads(f);
      return;
    }
  }
  f->down_budget_spent = false;
  for (size_t taken = 0;; ) {
    if (taken >= kDownBudget) {
      // The socket stays watched (its readiness brings the next pump) and
      // the acknowledgements of what was just sent bring one too.
      f->down_budget_spent = true;
      vc_tcp_conn_output(f->pcb);
      return;
    }
    size_t space = vc_tcp_conn_sndbuf(f->pcb);
    if (space == 0) break;
    size_t want = space < capacity ? space : capacity;
    // Only a read of the socket itself tells by its length that the socket
    // is drained (a tunnel layer may hand out bytes it read earlier).
    bool socket_read = f->bare_socket;
    State state = down.pump_lent(buffer, want, read, write, 1);
    if (down.done()) {
      finish(state);
      return;
    }
    // The tunnel's handshake may have ended in this read.
    if (f->stream->unwrap != nullptr && !note_tunnel_read(f)) return;
    if (got == 0) {
      vc_tcp_conn_output(f->pcb);
      return;
    }
    taken += static_cast<size_t>(got);
    if (state == State::kWaitingSink) {
      vc_tcp_conn_output(f->pcb);
      pause_reads(f);
      vc_logf(0, "[DATA] ↩ ERR_MEM, stashed %zu bytes for %s:%d", down.held(), f->text, f->target.port);
      return;
    }
    if (socket_read && static_cast<size_t>(got) < want) {
      // A socket's read returns less than it asked for only once it has
      // taken all the socket held: another read would find nothing (the
      // loop reports the next bytes) or, after the server's FIN, only the
      // end, which the stack can send with these bytes at once. A server
      // that answers and closes often has its FIN arrive while the answer
      // is read: a look at the socket before these bytes leave lets the FIN
      // ride on them. Sent on its own, it reaches a client that has read a
      // whole answer and closed first, and each such client keeps its side
      // in TIME-WAIT, which under a high rate of new connections runs its
      // ports out.
      if (!f->upstream_fin_seen && !f->datagram) {
        uint8_t next;
        ssize_t peeked = ::recv(f->fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0) continue;  // more came meanwhile
        if (peeked == 0) f->upstream_fin_seen = true;
      }
      if (f->upstream_fin_seen) finish(State::kEnded);
      else vc_tcp_conn_output(f->pcb);
      return;
    }
  }
  // The stack's send buffer is full: reads wait until half of it is free
  // again (vc_flow_on_sent), not for every acknowledgement.
  vc_tcp_conn_output(f->pcb);
  pause_reads(f);
}

bool stream_can_read(const Flow* f) { return f->stream != nullptr && f->stream->read != nullptr; }

// Both directions of a flow on its socket's readiness.
void pump_socket(Flow* f, bool readable, bool writable) {
  f->tunnel_read_taken = false;
  f->answer_readable = readable;
  pump_up(f);
  f->answer_readable = false;
  // A tunnel's handshake, run by the write just made, read what made the
  // socket readable (or sent a request whose answer cannot be there yet);
  // one that holds the client's bytes moves on only with the server's
  // answer, which comes with readability. Bytes left in the socket keep it
  // readable (the loop is level-triggered) and come in the next pass: a
  // read now would find none.
  if (f->tunnel_read_taken || (f->awaiting_answer && !readable)) return;
  if ((readable || writable) && stream_can_read(f)) pump_down(f);
}

void on_io(vc_io_watch_t* w, int32_t readable, int32_t writable, int32_t) {
  auto* f = static_cast<Flow*>(w->ctx);
  if (f->closed || f->pcb == nullptr || f->stream == nullptr) return;
  int32_t ready = vc_loop_ready_flags(loop(f));
  if (ready & VC_READY_PEER_CLOSED) f->upstream_fin_seen = true;
  if (!f->connected) {
    if (!f->polled) {
      // A refused connect reports itself with an error or hang-up (as
      // readable and writable at once): the socket's error decides before
      // any pump runs. Without either the connect completed.
      int err = 0;
      if (ready & VC_READY_ERROR) {
        socklen_t len = sizeof err;
        if (getsockopt(f->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
      if (err != 0) {
        vc_logf(3, "[CONN] connect failed %s:%d errno=%d — RST client", f->text, f->target.port, err);
        detach_and_abort(f);
        return;
      }
      if (readable && !writable) {
        pump_socket(f, true, false);
        return;
      }
    }
    f->connected = true;
    f->connecting = false;
  }
  pump_socket(f, readable != 0, writable != 0);
}

void on_timer(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  auto* f = static_cast<Flow*>(w->ctx);
  if (f->closed || f->pcb == nullptr || f->stream == nullptr) return;
  pump_up(f);
  if (stream_can_read(f)) pump_down(f);
}

void on_wake(void* arg) {
  auto* f = static_cast<Flow*>(arg);
  if (!f->closed && f->pcb != nullptr) pump_down(f);
}

void text_of(const vc_target_t& t, char* out, size_t cap) {
  if (t.addr_type == VC_ADDR_IPV4) vc::ip_text(4, t.addr, out, cap);
  else if (t.addr_type == VC_ADDR_IPV6) vc::ip_text(6, t.addr, out, cap);
  else vc::copy_text(out, cap, reinterpret_cast<const char*>(t.addr));
}

// Maps a fake IPv4 destination (network order) back to its name: 1 mapped,
// 0 a stale fake address, -1 not a fake address.
int fake_target(vc_engine_t* e, uint32_t a, uint16_t port, const char* aaaa, vc_target_t& t) {
  uint32_t h = ntohl(a);
  if (const char* name = vc::fakeip_lookup(vc::fake_ips_of(e), a)) {
    vc_logf(2, "[FAKE-IP] TCP Hit %s%u.%u.%u.%u -> %s", aaaa, h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255, name);
    memset(&t, 0, sizeof t);
    t.addr_type = VC_ADDR_DOMAIN;
    snprintf(reinterpret_cast<char*>(t.addr), sizeof t.addr, "%s", name);
    t.port = port;
    return 1;
  }
  if (vc_fakeip_is_fake(a)) {
    vc_logf(2, "[FAKE-IP] TCP miss %u.%u.%u.%u — reject stale fake IP", h >> 24, (h >> 16) & 255, (h >> 8) & 255,
            h & 255);
    return 0;
  }
  return -1;
}

void free_flow(Flow* f) { delete f; }

// A new flow for the client connection `pcb` joins the engine's flows.
void link_new(vc_engine_t* engine, Flow* f, vc_tcp_conn_t* pcb) {
  vc::FlowTable& table = *engine->flows;
  f->engine = engine;
  f->pcb = pcb;
  f->created_ms = now32();
  f->next = table.all;
  if (table.all != nullptr) table.all->prev = f;
  table.all = f;
  ++table.count;
}

// A connection to port 53 of a tunnel address: the engine's own DNS
// answers it (no upstream socket, no routing of its own).
int accept_dns_stream(vc_engine_t* engine, vc_tcp_conn_t* pcb, const vc_ip_endpoint_t& local) {
  vc_stream_t* responder = vc::dns_stream_responder_new(engine, local);
  if (responder == nullptr) return VC_STACK_ERR_MEM;
  auto* f = new (std::nothrow) Flow();
  if (f == nullptr) {
    responder->close(responder);
    return VC_STACK_ERR_MEM;
  }
  f->stream = responder;
  f->target.addr_type = local.family == 4 ? VC_ADDR_IPV4 : VC_ADDR_IPV6;
  memcpy(f->target.addr, local.addr, local.family == 4 ? 4 : 16);
  f->target.port = local.port;
  vc::endpoint_address_text(local, f->text, sizeof f->text);
  memcpy(f->target.host, f->text, sizeof f->text);
  link_new(engine, f, pcb);
  arm(f);
  vc_tcp_conn_attach(pcb, f);
  vc_logf(2, "[DNS] TCP connection to the tunnel resolver %s:53 answered by the engine", f->text);
  return VC_STACK_OK;
}

// Visits every flow of the engine; a visit may end the flow it is given.
template <class Visit>
void each_flow(vc_engine_t* engine, Visit visit) {
  for (Flow* f = engine->flows->all; f != nullptr;) {
    Flow* next = f->next;
    visit(f);
    f = next;
  }
}

}  // namespace

extern "C" {

int vc_log_sample_due(uint64_t before, size_t chunk) {
  if (before == 0) return 1;
  for (uint64_t t = 1024; t <= before + chunk && t != 0; t *= 4)
    if (before < t && t <= before + chunk) return 1;
  return 0;
}

size_t vc_flow_count(vc_engine_t* engine) { return engine != nullptr ? engine->flows->count : 0; }

int vc_flow_accept(void* engine, vc_tcp_conn_t* pcb, int err) {
  if (err != VC_STACK_OK || pcb == nullptr) return VC_STACK_ERR_VAL;
  // The stack's accept argument is the engine that made it.
  vc_engine_t* e = static_cast<vc_engine_t*>(engine);
  if (e == nullptr) {
    vc_tcp_conn_abort(pcb);
    return VC_STACK_ERR_ABRT;
  }
  vc_ip_endpoint_t local{}, remote{};
  vc_tcp_conn_endpoints(pcb, &local, &remote);
  vc_target_t t{};
  int fake = -1;
  if (local.family == 4) {
    uint32_t a = 0;
    memcpy(&a, local.addr, 4);
    fake = fake_target(e, a, local.port, "", t);
  } else {
    uint32_t a = 0;
    if (vc_fakeip_from_ipv6(local.addr, &a)) fake = fake_target(e, a, local.port, "AAAA ", t);
  }
  // DNS over TCP to the tunnel's resolver address is answered like UDP.
  if (fake == 0 && local.port == 53) return accept_dns_stream(e, pcb, local);
  if (fake == 0) {
    vc_tcp_conn_abort(pcb);
    return VC_STACK_ERR_ABRT;
  }
  if (fake < 0) {
    t.addr_type = local.family == 4 ? VC_ADDR_IPV4 : VC_ADDR_IPV6;
    memcpy(t.addr, local.addr, local.family == 4 ? 4 : 16);
    t.port = local.port;
  }
  auto* f = new (std::nothrow) Flow();
  if (f == nullptr) return VC_STACK_ERR_MEM;
  f->target = t;
  text_of(t, f->text, sizeof f->text);
  vc::copy_text(f->target.host, f->text);
  char src[64] = "";
  vc::endpoint_address_text(remote, src, sizeof src);
  vc_route_ctx_t ctx{1, src[0] != 0 ? src : nullptr, remote.port, local.port};
  // A destination that is no fake address is the local address, whose text
  // the flow holds already.
  const char* domain = t.addr_type == VC_ADDR_DOMAIN ? reinterpret_cast<const char*>(t.addr) : nullptr;
  vc_router_t* router = e->router.load();
  const char* route = router != nullptr ? vc_router_match(router, domain, domain ? nullptr : f->text, t.port, &ctx)
                                        : nullptr;
  if (route == nullptr) route = "proxy";
  f->fd = -1;
  link_new(e, f, pcb);
  vc_config_t* cfg = e->config.load();
  const char* backend = strcmp(route, "direct") == 0   ? "direct"
                        : strcmp(route, "reject") == 0 ? "reject"
                        : vc_outbound_kind_name(cfg != nullptr ? cfg->primary.kind : 0);
  vc_logf(2, "[CONN] NEW %s:%d route=%s backend=%s", f->text, t.port, route, backend);

  if (strcmp(route, "reject") == 0) {
    vc_logf(2, "[CONN] REJECT %s:%d by rule", f->text, t.port);
    unlink_all(f);
    free_flow(f);
    vc_tcp_conn_abort(pcb);
    return VC_STACK_ERR_ABRT;
  }
  const vc_outbound_t* ob = nullptr;
  if (strcmp(route, "direct") != 0 && cfg != nullptr)
    ob = vc_config_pick_outbound(cfg, route, domain ? domain : f->text, src);
  if (strcmp(route, "direct") == 0 || (ob != nullptr && ob->kind == VC_OUT_DIRECT)) {
    int fd = vc_dial_direct(e, &f->target, 1);
    if (fd == VC_DIAL_RESOLVING) {
      vc_tcp_conn_attach(pcb, f);
      defer(f);
      vc_logf(2, "[CONN] DEFER %s:%d awaiting smartdns", f->text, t.port);
      return VC_STACK_OK;
    }
    if (fd >= 0) {
      f->fd = fd;
      f->stream = vc_tcp_sock_stream_new(fd);
      if (f->stream == nullptr) ::close(fd), f->fd = -1;
      else intercept_if_wanted(f), arm(f);
    }
  } else if (ob != nullptr) {
    int fd = -1;
    if (ob->resolve_via_local_dns) vc_dns_override_target(e, &f->target);
    f->stream = vc_chain_build(e, ob, &f->target, &fd);
    if (f->stream == nullptr && fd == VC_DIAL_RESOLVING) {
      f->fd = -1;
      vc_tcp_conn_attach(pcb, f);
      defer(f);
      vc_logf(2, "[CONN] DEFER %s:%d awaiting smartdns", f->text, t.port);
      return VC_STACK_OK;
    }
    if (f->stream == nullptr) {
      vc_logf(4, "[CONN] FAILED to build chain for %s:%d", f->text, t.port);
    } else {
      f->fd = fd;
      f->polled = outbound_is_polled(ob);
      f->datagram = outbound_is_datagram(ob);
      if (!f->datagram) intercept_if_wanted(f);
      arm(f);
    }
  }
  if (f->stream != nullptr) {
    vc_tcp_conn_attach(pcb, f);
    return VC_STACK_OK;
  }
  f->pcb = nullptr;
  flow_close(f);
  vc_tcp_conn_abort(pcb);
  return VC_STACK_ERR_ABRT;
}

int vc_flow_on_recv(void* arg, vc_tcp_conn_t* pcb, vc_pbuf_t* p, int) {
  auto* f = static_cast<Flow*>(arg);
  if (p != nullptr && f != nullptr && vc_pbuf_length(p) > 0) f->client_data_seen = true;
  if (p == nullptr) {
    if (f != nullptr && !f->half_closed && !f->closed && !f->backend_eof && f->stream != nullptr &&
        f->stream->shutdown_write != nullptr) {
      f->half_closed = true;
      vc_logf(1, "[CONN] client FIN (half-close) %s:%d up=%llu down=%llu — forward FIN, keep flow for server response",
              f->text, f->target.port, static_cast<unsigned long long>(f->bytes_up),
              static_cast<unsigned long long>(f->bytes_down));
      // The FIN goes after every buffered byte, and never to a socket whose
      // connect has not completed (that would turn a refused connect into an
      // orderly close).
      f->fin_pending = true;
      pump_up(f);
      if (f->closed) return VC_STACK_ERR_ABRT;
      if (f->connected || f->polled) pump_down(f);
      if (f->closed) return VC_STACK_ERR_ABRT;
      vc_tcp_conn_shutdown_rx(pcb);
      return VC_STACK_OK;
    }
    if (f != nullptr && f->deferred && !f->half_closed && !f->closed) {
      // The dial still waits for its name: the FIN follows the kept bytes
      // once it completes.
      f->half_closed = true;
      f->fin_pending = true;
      vc_tcp_conn_shutdown_rx(pcb);
      return VC_STACK_OK;
    }
    if (f != nullptr) {
      vc_logf(2, "[CONN] teardown reason=CLIENT-FIN(recv-null) %s:%d up=%llu down=%llu", f->text, f->target.port,
              static_cast<unsigned long long>(f->bytes_up), static_cast<unsigned long long>(f->bytes_down));
      f->pcb = nullptr;
      flow_close(f);
    }
    vc_tcp_conn_attach(pcb, nullptr);
    vc_tcp_conn_close(pcb);
    return VC_STACK_OK;
  }
  if (f == nullptr) {
    vc_tcp_conn_recved(pcb, vc_pbuf_length(p));
    vc_pbuf_free(p);
    return VC_STACK_OK;
  }
  if (f->stream == nullptr && !f->deferred) {
    vc_tcp_conn_recved(pcb, vc_pbuf_length(p));
    vc_pbuf_free(p);
    return VC_STACK_OK;
  }
  if (f->stream != nullptr && f->stream->write == nullptr) {
    vc_tcp_conn_recved(pcb, vc_pbuf_length(p));
    vc_pbuf_free(p);
    return VC_STACK_OK;
  }
  // Everything the stack delivers lies inside the window it announced, and
  // the window opens only for bytes the chain took: the flow keeps it all
  // (refusing it would make the stack drop every later segment until a
  // retransmission) and writes it upstream once per TUN read batch.
  size_t len = vc_pbuf_length(p);
  const uint8_t* whole = len >= kUpWriteDirect && f->up.empty() && !f->deferred && !f->fin_pending &&
                                 f->pcb != nullptr && f->stream->write != nullptr
                             ? vc_pbuf_contiguous(p)
                             : nullptr;
  if (whole != nullptr) {
    // A large segment (the device hands over super-segments of up to 64 KiB)
    // with nothing waiting before it goes upstream straight from the stack's
    // buffer; only what the chain does not take now is copied and kept.
    ssize_t n = write_up(f, f->engine, whole, len);
    if (n < 0) {
      vc_pbuf_free(p);
      return VC_STACK_ERR_ABRT;
    }
    size_t taken = static_cast<size_t>(n);
    if (taken < len) memcpy(f->up.extend(len - taken), whole + taken, len - taken);
    vc_pbuf_free(p);
    // Even a segment the chain took whole may sit in its queue behind a full
    // socket: pump_up watches for writability while anything is left, or the
    // last bytes of an upload would wait for a client that sends no more.
    pump_up(f);
    return f->closed ? VC_STACK_ERR_ABRT : VC_STACK_OK;
  }
  vc_pbuf_copy(p, f->up.extend(len), len);
  vc_pbuf_free(p);
  if (f->deferred) return VC_STACK_OK;  // written once the dial completes
  if (f->up.size() >= kUpWriteNow) {
    pump_up(f);
    return f->closed ? VC_STACK_ERR_ABRT : VC_STACK_OK;
  }
  if (!f->up_scheduled) {
    f->up_scheduled = true;
    vc::FlowTable& table = table_of(f);
    f->next_scheduled = table.scheduled;
    table.scheduled = f;
  }
  return VC_STACK_OK;
}

int vc_flow_on_sent(void* arg, vc_tcp_conn_t* pcb, uint16_t acknowledged) {
  auto* f = static_cast<Flow*>(arg);
  // The engine's download total counts what the client acknowledged, not
  // what went into the stack's send buffer: that fills in half-buffer steps
  // (see below), the client's acknowledgements follow its own pace.
  if (f != nullptr && f->engine != nullptr) f->engine->bytes_down.fetch_add(acknowledged);
  if (f == nullptr || f->closed) return VC_STACK_OK;
  if (f->reads_paused) {
    // Back-pressure with a gap: reads resume once half the send buffer is
    // free, so a busy download costs two epoll changes per half buffer
    // instead of two per acknowledgement.
    if (!vc_tcp_conn_send_half_free(pcb)) return VC_STACK_OK;
    if (f->fd >= 0) vc_loop_watch_fd(loop(f), f->fd, VC_FILTER_READ, &f->io_watch);
    f->reads_paused = false;
    pump_down(f);
  } else if (f->download.held() > 0 || f->down_budget_spent || f->polled || f->fd < 0 || f->backend_eof) {
    // Nothing signals readiness for these but the acknowledgement itself.
    pump_down(f);
  }
  return f->closed ? VC_STACK_ERR_ABRT : VC_STACK_OK;
}

// Writes upstream what each flow gathered during the TUN read batch.
void vc_flow_write_scheduled(vc_engine_t* engine) {
  if (engine == nullptr) return;
  Flow* list = engine->flows->scheduled;
  engine->flows->scheduled = nullptr;
  while (list != nullptr) {
    Flow* f = list;
    list = f->next_scheduled;
    f->next_scheduled = nullptr;
    f->up_scheduled = false;
    if (!f->closed) pump_up(f);
    // An interception session answers client bytes at once (its handshake).
    if (!f->closed && f->intercepted) pump_down(f);
  }
}

void vc_flow_on_error(void* arg, int err) {
  auto* f = static_cast<Flow*>(arg);
  if (f == nullptr) return;
  vc_logf(3, "[CONN] ERR on %s:%d code=%d", f->text, f->target.port, err);
  f->pcb = nullptr;
  flow_close(f);
}

void vc_flow_free_closed(vc_engine_t* engine) {
  vc::FlowTable& table = *engine->flows;
  while (table.closed != nullptr) {
    Flow* f = table.closed;
    table.closed = f->next_closed;
    free_flow(f);
  }
}

void vc_flow_connect_timeouts(vc_engine_t* engine) {
  uint32_t now = now32();
  each_flow(engine, [now](Flow* f) {
    if (f->connecting && !f->connected && !f->deferred && f->fd >= 0 && now - f->connect_ms > 9999) {
      vc_logf(3, "[CONN] CONNECT-TIMEOUT %s:%d (no connect in %ums) — RST client", f->text, f->target.port,
              now - f->connect_ms);
      detach_and_abort(f);
    }
  });
}

void vc_flow_early_start_tick(vc_engine_t* engine) {
  uint32_t now = now32();
  each_flow(engine, [now](Flow* f) {
    if (!f->closed && f->pcb != nullptr && !f->datagram && !f->deferred && !f->client_data_seen && !f->early_started &&
        f->stream != nullptr && f->stream->start != nullptr && now - f->created_ms >= 250) {
      f->early_started = true;
      vc_logf(2, "[CONN] EARLY-START %s:%d (no client data in %ums — sending target header)", f->text, f->target.port,
              now - f->created_ms);
      if (f->stream->start(f->stream) < 0) f->early_started = false;
      else pump_up(f);
    }
  });
}

// Deferred flows wait for an answer to the target's name: each answer posts
// this retry of their dials (engine_resume_deferred), and the loop's tick runs
// it too, which ends those that waited 8 s.
void vc_flow_resume_deferred(vc_engine_t* engine) {
  uint32_t now = now32();
  each_flow(engine, [engine, now](Flow* f) {
    if (f->deferred && !f->closed) {
      int fd = vc_dial_direct(engine, &f->target, 1);
      if (fd >= 0) {
        f->deferred = false;
        f->fd = fd;
        f->stream = vc_tcp_sock_stream_new(fd);
        if (f->stream == nullptr) {
          ::close(fd);
          f->fd = -1;
          detach_and_abort(f);
        } else {
          intercept_if_wanted(f);
          arm(f);
          vc_logf(2, "[CONN] RESUME %s:%d (smartdns, %ums)", f->text, f->target.port, now - f->defer_ms);
          pump_up(f);
        }
      } else if (fd != VC_DIAL_RESOLVING || now - f->defer_ms >= 8000) {
        f->deferred = false;
        vc_logf(3, "[CONN] DEFER-FAIL %s:%d (no smartdns answer in %ums)", f->text, f->target.port, now - f->defer_ms);
        detach_and_abort(f);
      }
    }
  });
}

void vc_flow_shutdown_all(vc_engine_t* engine) {
  while (engine->flows->all != nullptr) {
    Flow* f = engine->flows->all;
    if (f->closed) {
      unlink_all(f);
      continue;
    }
    flow_close(f);
  }
  vc_flow_free_closed(engine);
  vc_udp_free_parked(engine);
}

void vc_flow_pump_down_polled(vc_engine_t* engine) {
  each_flow(engine, [](Flow* f) {
    if (f->polled && !f->closed && f->pcb != nullptr) pump_down(f);
  });
}

}  // extern "C"
