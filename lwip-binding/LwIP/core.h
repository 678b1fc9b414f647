// What every object of the lwIP binding shares: the stack's error codes as a
// thrown error, the one-time start of the stack thread, the core lock, the
// queue that carries what a stack callback reports to the object's user, and
// byte strings to and from the stack's packet buffers.
//
// Threads: the stack's own thread ("tcpip_thread", timers), the callers'
// threads (every operation takes the core lock itself; packet input runs
// the stack's processing on the caller's thread under that lock) and each
// object's queue, an executor the user chooses, on which everything the
// object reports runs, never under the core lock.
//
// Only the binding's .cc files include lwIP headers; these headers name the
// stack's records only as incomplete types.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <vector>

struct pbuf;

namespace vc::lwip {

using Bytes = std::vector<std::uint8_t>;
// The executor an object reports on; a strand keeps its callbacks in order.
using Queue = boost::asio::any_io_executor;

// The stack's err_t codes; the raw value is the code.
enum class LwIPError : int {
  outOfMemory = -1,
  bufferError = -2,
  timeout = -3,
  routingProblem = -4,
  operationInProgress = -5,
  illegalValue = -6,
  operationWouldBlock = -7,
  addressInUse = -8,
  alreadyConnecting = -9,
  connAlreadyEstablished = -10,
  notConnected = -11,
  netifError = -12,
  connectionAborted = -13,
  connectionReset = -14,
  connectionClosed = -15,
  illegalArgument = -16,
};

// The case for -1..-16, none for anything else (ERR_OK included).
std::optional<LwIPError> lwipErrorFromRaw(int raw);
// The case's name ("outOfMemory", ...).
const char* lwipErrorName(LwIPError error);

// The thrown form of an LwIPError.
class LwIPException : public std::exception {
 public:
  explicit LwIPException(LwIPError error) : error_(error) {}
  LwIPError error() const { return error_; }
  int code() const { return static_cast<int>(error_); }
  const char* what() const noexcept override;

 private:
  LwIPError error_;
};

// Throws the case of a non-OK code; other codes are success.
void throwIfError(int raw);

// Starts the stack thread once per process and waits until it runs. Throws
// illegalValue when the engine's own stack already owns the process
// (vindle_lwip_owner.h), outOfMemory when the stack could not start.
void startStackOnce();

// Stack assertions seen so far in this process (they are logged, the first
// 20 only, and execution goes on).
int assertionCount();

// Holds the stack's core lock (not recursive).
class CoreLock {
 public:
  CoreLock();
  ~CoreLock();
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

// Work produced under the core lock, run on the object's queue. Collects
// until the first queue is set, then dispatches straight away; every field
// is touched only with the core lock held.
class CallbackQueue {
 public:
  void schedule(std::function<void()> work);
  // Stores the queue (replacing an earlier one) and runs what was collected.
  void setQueue(Queue queue);
  bool hasQueue() const { return queue_.has_value(); }

 private:
  void runPending();

  std::vector<std::function<void()>> pending_;
  std::optional<Queue> queue_;
};

// One packet buffer holding a copy of bytes (at most 65535); the caller owns
// one reference. Throws outOfMemory when the stack has no buffer and
// bufferError when the bytes are too long.
struct pbuf* pbufFromData(std::span<const std::uint8_t> bytes);
// Received bytes left where the stack put them: one reference to one
// buffer of a chain (the buffers after it stay alive through it), released
// when the chunk goes, on any thread.
class BufferChunk {
 public:
  BufferChunk() = default;
  // Takes a reference of its own to p (p's other references are untouched).
  explicit BufferChunk(struct pbuf* p);
  BufferChunk(BufferChunk&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  BufferChunk& operator=(BufferChunk&& other) noexcept;
  BufferChunk(const BufferChunk&) = delete;
  BufferChunk& operator=(const BufferChunk&) = delete;
  ~BufferChunk();

  std::span<const std::uint8_t> bytes() const;
  bool empty() const { return bytes().empty(); }
  // A copy of the bytes.
  Bytes copy() const;

 private:
  struct pbuf* p_ = nullptr;
};

// One packet buffer for a device to read a packet of at most capacity bytes
// straight into; the caller owns one reference and, once it knows the
// packet's length, trims the buffer to it. Throws outOfMemory.
struct pbuf* pbufForReading(std::uint16_t capacity);
std::uint8_t* pbufBytes(struct pbuf* p);
void trimPbuf(struct pbuf* p, std::uint16_t length);
void releasePbuf(struct pbuf* p);
// The buffer chain's tot_len bytes; the caller's reference is untouched.
Bytes dataFromPbuf(const struct pbuf* p);
// The same bytes added at the end of out.
void appendPbuf(Bytes& out, const struct pbuf* p);

}  // namespace vc::lwip
