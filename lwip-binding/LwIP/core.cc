#include "core.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <semaphore>

#include <boost/asio/post.hpp>

#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "netif.h"
#include "registry.h"
#include "vindle_lwip_owner.h"

// The binding's configuration as the objects rely on it.
static_assert(LWIP_TCPIP_CORE_LOCKING == 1 && LWIP_TCPIP_CORE_LOCKING_INPUT == 1, "core locking with locked input");
static_assert(NO_SYS == 0 && LWIP_TCP && LWIP_UDP && LWIP_IPV4 && LWIP_IPV6, "stack thread, TCP, UDP, both IP versions");
static_assert(TCP_MSS == 1460 && TCP_WND == 256 * 1024 && TCP_RCV_SCALE == 3 && TCP_SND_BUF == 256 * 1024 &&
                  TCP_WND_UPDATE_THRESHOLD == 5840,
              "segment size, windows and update threshold");
static_assert(LWIP_CHECKSUM_CTRL_PER_NETIF == 1, "checksum checks switchable per interface");
static_assert(TCP_LISTEN_BACKLOG == 1 && LWIP_SINGLE_NETIF == 0 && IP_FORWARD == 0,
              "listen backlogs, several interfaces, no forwarding");
static_assert(int{ERR_MEM} == -1 && int{ERR_ARG} == -16 && int{ERR_ABRT} == -13 && int{ERR_RST} == -14 &&
                  int{ERR_CLSD} == -15,
              "LwIPError's raw values are the stack's codes");

// The engine's log (common/log.h, whose clock declaration this instance's
// renamed names would clash with).
extern "C" void vc_logf(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace vc::lwip {

namespace {

constexpr const char* kNames[] = {
    "outOfMemory",  "bufferError",    "timeout",          "routingProblem",
    "operationInProgress", "illegalValue", "operationWouldBlock", "addressInUse",
    "alreadyConnecting", "connAlreadyEstablished", "notConnected", "netifError",
    "connectionAborted", "connectionReset", "connectionClosed", "illegalArgument",
};

void stackStarted(void* arg) {
  LWIP_ASSERT_CORE_LOCKED();
  Hooks::installEntries();
  static_cast<std::binary_semaphore*>(arg)->release();
}

}  // namespace

namespace detail {

BindingStack& bindingStack() {
  static BindingStack* const stack = new BindingStack();
  return *stack;
}

}  // namespace detail

std::optional<LwIPError> lwipErrorFromRaw(int raw) {
  if (raw >= -16 && raw <= -1) return static_cast<LwIPError>(raw);
  return std::nullopt;
}

const char* lwipErrorName(LwIPError error) { return kNames[-static_cast<int>(error) - 1]; }

const char* LwIPException::what() const noexcept { return lwipErrorName(error_); }

void throwIfError(int raw) {
  if (auto error = lwipErrorFromRaw(raw)) throw LwIPException(*error);
}

void startStackOnce() {
  static std::once_flag once;
  static bool started = false;
  if (!vindle_lwip_claim_owner(VINDLE_LWIP_OWNER_BINDING)) throw LwIPException(LwIPError::illegalValue);
  std::call_once(once, [] {
    vc_logf(2, "[LWIP-INIT] lwip_init() starting");
    std::binary_semaphore done{0};
    tcpip_init(stackStarted, &done);
    done.acquire();
    started = true;
  });
  if (!started) throw LwIPException(LwIPError::outOfMemory);
}

int assertionCount() { return detail::bindingStack().assertions.load(); }

CoreLock::CoreLock() { LOCK_TCPIP_CORE(); }
CoreLock::~CoreLock() { UNLOCK_TCPIP_CORE(); }

void CallbackQueue::schedule(std::function<void()> work) {
  if (queue_) {
    boost::asio::post(*queue_, std::move(work));
  } else {
    pending_.push_back(std::move(work));
  }
}

void CallbackQueue::setQueue(Queue queue) {
  queue_ = std::move(queue);
  runPending();
}

void CallbackQueue::runPending() {
  if (!queue_) return;
  std::vector<std::function<void()>> work;
  work.swap(pending_);
  for (auto& w : work) boost::asio::post(*queue_, std::move(w));
}

struct pbuf* pbufFromData(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 0xFFFF) throw LwIPException(LwIPError::bufferError);
  struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(bytes.size()), PBUF_RAM);
  if (p == nullptr) throw LwIPException(LwIPError::outOfMemory);
  if (!bytes.empty() && pbuf_take(p, bytes.data(), static_cast<u16_t>(bytes.size())) != ERR_OK) {
    pbuf_free(p);
    throw LwIPException(LwIPError::bufferError);
  }
  return p;
}

BufferChunk::BufferChunk(struct pbuf* p) : p_(p) {
  if (p_ != nullptr) pbuf_ref(p_);
}

BufferChunk& BufferChunk::operator=(BufferChunk&& other) noexcept {
  if (this != &other) {
    if (p_ != nullptr) pbuf_free(p_);
    p_ = other.p_;
    other.p_ = nullptr;
  }
  return *this;
}

BufferChunk::~BufferChunk() {
  if (p_ != nullptr) pbuf_free(p_);
}

std::span<const std::uint8_t> BufferChunk::bytes() const {
  if (p_ == nullptr) return {};
  return {static_cast<const std::uint8_t*>(p_->payload), p_->len};
}

Bytes BufferChunk::copy() const {
  auto b = bytes();
  return Bytes(b.begin(), b.end());
}

struct pbuf* pbufForReading(std::uint16_t capacity) {
  struct pbuf* p = pbuf_alloc(PBUF_RAW, capacity, PBUF_RAM);
  if (p == nullptr) throw LwIPException(LwIPError::outOfMemory);
  return p;
}

std::uint8_t* pbufBytes(struct pbuf* p) { return static_cast<std::uint8_t*>(p->payload); }

void trimPbuf(struct pbuf* p, std::uint16_t length) { pbuf_realloc(p, length); }

void releasePbuf(struct pbuf* p) {
  if (p != nullptr) pbuf_free(p);
}

Bytes dataFromPbuf(const struct pbuf* p) {
  Bytes out;
  appendPbuf(out, p);
  return out;
}

void appendPbuf(Bytes& out, const struct pbuf* p) {
  if (p == nullptr) return;
  // Straight from each buffer of the chain: no zero-filling first.
  // (A fresh vector is sized once; a growing one keeps its doubling.)
  if (out.empty()) out.reserve(p->tot_len);
  for (const struct pbuf* q = p; q != nullptr; q = q->next) {
    const auto* bytes = static_cast<const std::uint8_t*>(q->payload);
    out.insert(out.end(), bytes, bytes + q->len);
    if (q->len == q->tot_len) break;
  }
}

}  // namespace vc::lwip

// The stack's assertion handler (this instance's): logged for the first 20,
// and the stack goes on. It comes with no record: the count is the
// process's binding stack's.
extern "C" void vc_lwip_assert(const char* message, const char* file, int line) {
  int n = ++vc::lwip::detail::bindingStack().assertions;
  if (n <= 20)
    vc_logf(4, "[LWIP-ASSERT #%d] %s  (at %s:%d)", n, message != nullptr ? message : "(null)",
            file != nullptr ? file : "?", line);
}
