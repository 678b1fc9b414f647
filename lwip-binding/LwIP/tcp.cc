#include "tcp.h"

#include <algorithm>
#include <vector>

#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "registry.h"

static_assert(std::is_same_v<err_t, signed char>, "err_t as declared in tcp.h");

namespace vc::lwip {

namespace {

// The stack reports only aborts, resets and closes to the error callback;
// anything else counts as an abort.
LwIPError errorOf(err_t err) { return lwipErrorFromRaw(err).value_or(LwIPError::connectionAborted); }

// Detaches every callback, so the stack never calls into an object that
// let its control block go.
void detach(struct tcp_pcb* pcb) {
  tcp_arg(pcb, nullptr);
  if (pcb->state == LISTEN) {
    tcp_accept(pcb, nullptr);
  } else {
    tcp_recv(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
  }
}

// What `read` takes from the control block, under the core lock; nothing
// once the connection let its control block go.
template <class T, class Read>
std::optional<T> fromPcb(struct tcp_pcb* const& pcb, Read read) {
  CoreLock lock;
  if (pcb == nullptr) return std::nullopt;
  return read(*pcb);
}

}  // namespace

namespace {

// On the stack's thread, core lock held; arg: the binding stack.
void runReleases(void* arg) {
  auto& stack = *static_cast<detail::BindingStack*>(arg);
  std::vector<std::shared_ptr<TCPBase>> batch;
  batch.swap(stack.releases);
  stack.releasePosted = false;
  // Destructors may end other binding objects, which take the lock.
  UNLOCK_TCPIP_CORE();
  batch.clear();
  LOCK_TCPIP_CORE();
}

}  // namespace

// Lets a reference go on the stack's thread, after the current stack
// callback or binding operation (both hold the core lock) is over. One
// message at a time is in the stack's mailbox; when none can be posted the
// reference waits for the next call.
void TCPBase::releaseLater(std::shared_ptr<TCPBase> keep) {
  stack_->releases.push_back(std::move(keep));
  if (!stack_->releasePosted && tcpip_try_callback(runReleases, stack_) == ERR_OK) stack_->releasePosted = true;
}

// TCPBase

TCPBase::TCPBase(detail::BindingStack& stack) : stack_(&stack) {}

TCPBase::~TCPBase() {
  // Unreachable while the object retains itself; kept as a safety net.
  if (tcpPcb_ != nullptr) {
    CoreLock lock;
    detach(tcpPcb_);
    tcp_abort(tcpPcb_);
    tcpPcb_ = nullptr;
  }
}

void TCPBase::makePcb() {
  CoreLock lock;
  struct tcp_pcb* pcb = tcp_new();
  if (pcb == nullptr) {
    setState(State::failed(LwIPError::outOfMemory));
    return;
  }
  tcpPcb_ = pcb;
  setup();
}

TCPBase::State TCPBase::state() const {
  CoreLock lock;
  return state_;
}

void TCPBase::setState(State s) {
  LWIP_ASSERT_CORE_LOCKED();
  if (s == state_) return;
  state_ = s;
  callbackQueue_.schedule([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->notifyState();
  });
}

void TCPBase::notifyState() {
  State s;
  {
    CoreLock lock;
    s = state_;
  }
  if (stateUpdateHandler_) stateUpdateHandler_(s);
}

void TCPBase::setup() {
  tcp_arg(tcpPcb_, this);
  tcp_err(tcpPcb_, onError);
  if (tcpPcb_->state == ESTABLISHED) setState(State{State::Kind::ready});
  retainedUntilClosed_ = shared_from_this();
}

void TCPBase::bindAddress(IP4Address address, std::uint16_t port) {
  err_t rc = ERR_OK;
  {
    CoreLock lock;
    if (tcpPcb_ != nullptr) {
      ip_addr_t a = detail::toIpAddr(address);
      rc = tcp_bind(tcpPcb_, &a, port);
    }
  }
  throwIfError(rc);
}

void TCPBase::bindInterface(const NetworkInterface& interface) {
  CoreLock lock;
  if (tcpPcb_ != nullptr) tcp_bind_netif(tcpPcb_, interface.raw());
}

void TCPBase::cancel() {
  setState(State{State::Kind::cancelled});
  close();
}

void TCPBase::requestCancel() {
  CoreLock lock;
  cancel();
}

void TCPBase::fail(State final_state) {
  setState(final_state);
  close();
}

void TCPBase::close() {
  if (tcpPcb_ != nullptr) {
    struct tcp_pcb* pcb = tcpPcb_;
    tcpPcb_ = nullptr;
    detach(pcb);
    if (tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
  }
  if (retainedUntilClosed_) {
    std::shared_ptr<TCPBase> keep = std::move(retainedUntilClosed_);
    retainedUntilClosed_.reset();
    if (callbackQueue_.hasQueue()) {
      // The last reference goes on the queue, after every callback before it.
      callbackQueue_.schedule([keep = std::move(keep)] {});
    } else {
      // No queue will ever run it unless a user holds the object and sets
      // one: the stack's thread lets the reference go once this callback
      // or operation is over.
      releaseLater(std::move(keep));
    }
  }
}

void TCPBase::onError(void* arg, err_t err) {
  if (arg == nullptr) return;
  auto* self = static_cast<TCPBase*>(arg);
  // The stack has let the control block go already.
  self->tcpPcb_ = nullptr;
  self->fail(State::failed(errorOf(err)));
}

// TCPListener

std::shared_ptr<TCPListener> TCPListener::create(IP4Address address, std::uint16_t port, bool catchAll) {
  std::shared_ptr<TCPListener> self(new TCPListener(detail::bindingStack(), catchAll));
  self->makePcb();
  err_t rc = ERR_OK;
  {
    CoreLock lock;
    if (self->tcpPcb_ != nullptr) {
      ip_addr_t a = detail::toIpAddr(address);
      rc = tcp_bind(self->tcpPcb_, &a, port);
      if (rc != ERR_OK) self->cancel();
    }
  }
  throwIfError(rc);
  return self;
}

TCPListener::~TCPListener() = default;

void TCPListener::setup() {
  tcp_arg(tcpPcb_, this);
  tcp_err(tcpPcb_, onError);
  TCPBase::setup();
}

void TCPListener::listen(std::uint8_t backlog) {
  err_t err = ERR_OK;
  {
    CoreLock lock;
    if (tcpPcb_ != nullptr) {
      struct tcp_pcb* listening = tcp_listen_with_backlog_and_err(tcpPcb_, backlog, &err);
      if (listening == nullptr) {
        cancel();
      } else {
        tcpPcb_ = listening;
        tcp_arg(listening, this);
        tcp_accept(listening, onAccept);
        if (catchAll_) {
          stack_->tcpCatchAll.push_back(listening);
          registered_ = true;
        }
        setState(State{State::Kind::ready});
      }
    }
  }
  throwIfError(err);
}

void TCPListener::setQueue(Queue queue) {
  CoreLock lock;
  callbackQueue_.setQueue(std::move(queue));
}

void TCPListener::unregister() {
  if (registered_ && tcpPcb_ != nullptr) std::erase(stack_->tcpCatchAll, tcpPcb_);
  registered_ = false;
}

void TCPListener::cancel() {
  unregister();
  TCPBase::cancel();
}

void TCPListener::fail(State final_state) {
  unregister();
  TCPBase::fail(final_state);
}

err_t TCPListener::onAccept(void* arg, struct tcp_pcb* pcb, err_t err) {
  if (arg == nullptr) return ERR_ARG;
  if (err != ERR_OK) return err;
  if (pcb == nullptr) return ERR_ARG;
  auto* self = static_cast<TCPListener*>(arg);
  tcp_backlog_delayed(pcb);
  std::shared_ptr<TCPConnection> connection = TCPConnection::initAccepted(*self->stack_, pcb);
  self->callbackQueue_.schedule([weak = self->weak_from_this(), connection] {
    auto listener = std::static_pointer_cast<TCPListener>(weak.lock());
    if (listener && listener->acceptHandler_) listener->acceptHandler_(connection);
  });
  return ERR_OK;
}

// TCPConnection

std::shared_ptr<TCPConnection> TCPConnection::create(const NetworkInterface& interface) {
  std::shared_ptr<TCPConnection> self(new TCPConnection(detail::bindingStack()));
  self->makePcb();
  IP4Address address = interface.address();
  CoreLock lock;
  if (self->tcpPcb_ != nullptr) {
    ip_addr_t a = detail::toIpAddr(address);
    err_t rc = tcp_bind(self->tcpPcb_, &a, 0);
    if (rc != ERR_OK) self->fail(State::failed(errorOf(rc)));
  }
  return self;
}

std::shared_ptr<TCPConnection> TCPConnection::initAccepted(detail::BindingStack& stack, struct tcp_pcb* pcb) {
  std::shared_ptr<TCPConnection> self(new TCPConnection(stack));
  self->tcpPcb_ = pcb;
  self->setup();
  return self;
}

TCPConnection::~TCPConnection() = default;

void TCPConnection::setup() {
  // Each send is a whole chunk of a relayed stream: no waiting for a fuller
  // segment.
  tcp_nagle_disable(tcpPcb_);
  tcp_recv(tcpPcb_, onReceive);
  tcp_sent(tcpPcb_, onSent);
  TCPBase::setup();
}

void TCPConnection::connect(IP4Address address, std::uint16_t port) {
  err_t rc = ERR_OK;
  {
    CoreLock lock;
    if (tcpPcb_ != nullptr) {
      setState(State{State::Kind::preparing});
      ip_addr_t a = detail::toIpAddr(address);
      rc = tcp_connect(tcpPcb_, &a, port, onConnected);
    }
  }
  throwIfError(rc);
}

err_t TCPConnection::onConnected(void* arg, struct tcp_pcb*, err_t) {
  if (arg == nullptr) return ERR_ARG;
  auto* self = static_cast<TCPConnection*>(arg);
  self->setState(State{State::Kind::ready});
  self->writePending();
  return ERR_OK;
}

void TCPConnection::setQueue(Queue queue) {
  CoreLock lock;
  if (tcpPcb_ != nullptr) tcp_backlog_accepted(tcpPcb_);
  callbackQueue_.setQueue(std::move(queue));
}

err_t TCPConnection::onReceive(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t) {
  if (arg == nullptr) {
    if (p != nullptr) {
      tcp_recved(pcb, p->tot_len);
      pbuf_free(p);
    }
    return ERR_OK;
  }
  auto* self = static_cast<TCPConnection*>(arg);
  std::weak_ptr<TCPBase> weak = self->weak_from_this();
  if (p == nullptr) {
    // The peer ended its sending side; ours stays open.
    self->callbackQueue_.schedule([weak] {
      if (auto strong = weak.lock()) static_cast<TCPConnection*>(strong.get())->deliverReceived({});
    });
    return ERR_OK;
  }
  if (self->isReady()) {
    for (struct pbuf* q = p; q != nullptr; q = q->next) {
      if (q->len > 0) self->inbox_.emplace_back(q);
      if (q->len == q->tot_len) break;
    }
    if (!self->deliveryScheduled_) {
      self->deliveryScheduled_ = true;
      self->callbackQueue_.schedule([weak] {
        if (auto strong = weak.lock()) static_cast<TCPConnection*>(strong.get())->deliverInbox();
      });
    }
  } else {
    // Dropped, but the window opens for them all the same.
    tcp_recved(pcb, p->tot_len);
  }
  pbuf_free(p);
  return ERR_OK;
}

void TCPConnection::deliverInbox() {
  std::vector<BufferChunk> chunks;
  {
    CoreLock lock;
    chunks.swap(inbox_);
    deliveryScheduled_ = false;
  }
  for (BufferChunk& chunk : chunks) deliverChunk(std::move(chunk));
}

void TCPConnection::deliverChunk(BufferChunk chunk) {
  if (!chunkRecvHandler_) {
    if (!recvHandler_) return acknowledgeReceived(chunk.bytes().size());
    return deliverReceived(chunk.copy());
  }
  std::size_t count = chunk.bytes().size();
  std::weak_ptr<TCPBase> weak = weak_from_this();
  chunkRecvHandler_(std::move(chunk), [weak, count] {
    if (auto strong = weak.lock()) static_cast<TCPConnection*>(strong.get())->acknowledgeReceived(count);
  });
}

void TCPConnection::deliverReceived(Bytes bytes) {
  if (chunkRecvHandler_ && bytes.empty()) {
    chunkRecvHandler_(BufferChunk{}, [] {});
    return;
  }
  std::size_t count = bytes.size();
  if (!recvHandler_) {
    if (count == 0) {
      requestCancel();
    } else {
      acknowledgeReceived(count);
    }
    return;
  }
  std::weak_ptr<TCPBase> weak = weak_from_this();
  recvHandler_(std::move(bytes), [weak, count] {
    if (count == 0) return;
    if (auto strong = weak.lock()) static_cast<TCPConnection*>(strong.get())->acknowledgeReceived(count);
  });
}

void TCPConnection::acknowledgeReceived(std::size_t count) {
  CoreLock lock;
  if (tcpPcb_ == nullptr) return;
  while (count > 0) {
    u16_t n = static_cast<u16_t>(std::min<std::size_t>(count, 0xFFFF));
    tcp_recved(tcpPcb_, n);
    count -= n;
  }
}

void TCPConnection::send(std::span<const std::uint8_t> bytes, std::function<void()> completion) {
  CoreLock lock;
  if (tcpPcb_ == nullptr) return;
  sendQueue_ += bytes.size();
  // With nothing queued before them, the bytes the send buffer takes now go
  // straight from the caller's memory; only the rest is kept.
  std::size_t written = 0;
  if (pending_.empty() && !writeFrom(bytes, written)) return;
  pending_.push_back(PendingSend{Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(written), bytes.end()), 0,
                                 std::move(completion)});
  writePending(written > 0);
}

bool TCPConnection::writeFrom(std::span<const std::uint8_t> data, std::size_t& written) {
  while (tcpPcb_ != nullptr && written < data.size()) {
    // Only connected control blocks take data.
    if (tcpPcb_->state != ESTABLISHED && tcpPcb_->state != CLOSE_WAIT) break;
    std::size_t remaining = data.size() - written;
    std::size_t room = tcp_sndbuf(tcpPcb_);
    if (room == 0) break;
    u16_t m = static_cast<u16_t>(std::min<std::size_t>({remaining, room, 0xFFFF}));
    u8_t flags = TCP_WRITE_FLAG_COPY | (remaining > m ? TCP_WRITE_FLAG_MORE : 0);
    err_t rc = tcp_write(tcpPcb_, data.data() + written, m, flags);
    // Out of segments: the next acknowledgement frees some (onSent).
    if (rc == ERR_MEM) break;
    if (rc != ERR_OK) {
      fail(State::failed(errorOf(rc)));
      return false;
    }
    written += m;
  }
  return tcpPcb_ != nullptr;
}

void TCPConnection::writePending(bool wrote) {
  while (tcpPcb_ != nullptr && !pending_.empty()) {
    PendingSend& front = pending_.front();
    std::size_t before = front.written;
    if (front.written < front.data.size() && !writeFrom(front.data, front.written)) return;
    wrote = wrote || front.written > before;
    if (front.written < front.data.size()) break;
    if (front.completion) callbackQueue_.schedule(std::move(front.completion));
    pending_.pop_front();
  }
  if (tcpPcb_ != nullptr && pending_.empty() && shutdownWhenWritten_) {
    shutdownWhenWritten_ = false;
    tcp_shutdown(tcpPcb_, 0, 1);
    wrote = true;
  }
  if (wrote && tcpPcb_ != nullptr) {
    err_t rc = tcp_output(tcpPcb_);
    if (rc != ERR_OK && rc != ERR_MEM) fail(State::failed(errorOf(rc)));
  }
}

void TCPConnection::shutdownWrite() {
  CoreLock lock;
  if (tcpPcb_ == nullptr) return;
  shutdownWhenWritten_ = true;
  writePending();
}

err_t TCPConnection::onSent(void* arg, struct tcp_pcb*, u16_t len) {
  if (arg == nullptr) return ERR_OK;
  auto* self = static_cast<TCPConnection*>(arg);
  self->sendQueue_ -= std::min<std::uint64_t>(len, self->sendQueue_);
  self->writePending();
  if (self->sendQueue_ == 0 && self->pending_.empty() && self->closeGracefully_) {
    self->callbackQueue_.schedule([weak = self->weak_from_this()] {
      auto strong = weak.lock();
      if (!strong) return;
      CoreLock lock;
      static_cast<TCPConnection*>(strong.get())->cancel();
    });
  }
  return ERR_OK;
}

void TCPConnection::requestCancel() {
  CoreLock lock;
  if (tcpPcb_ != nullptr && (sendQueue_ > 0 || !pending_.empty())) {
    closeGracefully_ = true;
  } else {
    cancel();
  }
}

void TCPConnection::dropHandlers() {
  pending_.clear();
  // The handlers belong to the queue's side: dropped there, after every
  // callback scheduled before.
  callbackQueue_.schedule([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      auto* connection = static_cast<TCPConnection*>(self.get());
      connection->recvHandler_ = nullptr;
      connection->chunkRecvHandler_ = nullptr;
    }
  });
}

void TCPConnection::cancel() {
  TCPBase::cancel();
  dropHandlers();
}

void TCPConnection::fail(State final_state) {
  TCPBase::fail(final_state);
  dropHandlers();
}

std::optional<IP4Address> TCPConnection::localAddress() const {
  return fromPcb<IP4Address>(tcpPcb_, [](const tcp_pcb& p) { return detail::fromIpAddr(p.local_ip); });
}
std::optional<std::uint16_t> TCPConnection::localPort() const {
  return fromPcb<std::uint16_t>(tcpPcb_, [](const tcp_pcb& p) { return p.local_port; });
}
std::optional<IP4Address> TCPConnection::remoteAddress() const {
  return fromPcb<IP4Address>(tcpPcb_, [](const tcp_pcb& p) { return detail::fromIpAddr(p.remote_ip); });
}
std::optional<std::uint16_t> TCPConnection::remotePort() const {
  return fromPcb<std::uint16_t>(tcpPcb_, [](const tcp_pcb& p) { return p.remote_port; });
}
std::uint64_t TCPConnection::sendQueue() const {
  CoreLock lock;
  return sendQueue_;
}

}  // namespace vc::lwip
