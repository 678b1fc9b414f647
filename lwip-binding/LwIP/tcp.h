// TCP objects over the stack's control blocks: a shared life cycle
// (TCPBase), a passive socket (TCPListener) and a connection, accepted or
// opened (TCPConnection).
//
// A listener marked catch-all takes connections to every address and port
// on the interfaces it serves (netif.h); each accepted connection's local
// address and port are the destination the client connected to.
//
// An object keeps itself alive from its control block's creation until it
// closes; the last reference it holds is dropped on its queue after every
// callback scheduled before. Handlers are set before the object's queue;
// everything the object reports runs on that queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core.h"
#include "netif.h"

struct tcp_pcb;

namespace vc::lwip {

namespace detail {
struct BindingStack;
}

class TCPBase : public std::enable_shared_from_this<TCPBase> {
 public:
  struct State {
    enum class Kind { failed, setup, preparing, ready, cancelled };
    Kind kind = Kind::setup;
    LwIPError error = LwIPError::connectionAborted;  // meaningful for failed only
    friend bool operator==(const State& a, const State& b) {
      return a.kind == b.kind && (a.kind != Kind::failed || a.error == b.error);
    }
    static State failed(LwIPError e) { return State{Kind::failed, e}; }
  };
  using StateHandler = std::function<void(State)>;

  virtual ~TCPBase();
  TCPBase(const TCPBase&) = delete;
  TCPBase& operator=(const TCPBase&) = delete;

  State state() const;
  void setStateUpdateHandler(StateHandler handler) { stateUpdateHandler_ = std::move(handler); }
  // Throws the stack's error.
  void bindAddress(IP4Address address, std::uint16_t port);
  void bindInterface(const NetworkInterface& interface);
  // Closes (a connection: once every queued byte is acknowledged).
  virtual void requestCancel();

 protected:
  explicit TCPBase(detail::BindingStack& stack);
  // Creates the control block (core lock taken); a failure is the state
  // failed(outOfMemory).
  void makePcb();
  bool isReady() const { return state_.kind == State::Kind::ready; }

  // Core lock held from here on.
  void setState(State s);
  virtual void setup();
  virtual void cancel();
  virtual void fail(State final_state);
  void close();
  static void onError(void* arg, signed char err);

  // The binding stack the object lives in (registry.h).
  detail::BindingStack* const stack_;
  CallbackQueue callbackQueue_;
  struct tcp_pcb* tcpPcb_ = nullptr;

 private:
  void notifyState();
  // Lets keep go on the stack's thread (core lock held).
  void releaseLater(std::shared_ptr<TCPBase> keep);

  State state_;
  StateHandler stateUpdateHandler_;
  std::shared_ptr<TCPBase> retainedUntilClosed_;
};

class TCPConnection;

class TCPListener final : public TCPBase {
 public:
  using AcceptHandler = std::function<void(std::shared_ptr<TCPConnection>)>;

  // Bound to address:port; catchAll: also takes every other destination on
  // the interfaces it serves. Throws the stack's error.
  static std::shared_ptr<TCPListener> create(IP4Address address, std::uint16_t port, bool catchAll = false);
  ~TCPListener() override;

  void setAcceptHandler(AcceptHandler handler) { acceptHandler_ = std::move(handler); }
  // Accepted connections count against backlog until their own setQueue.
  // Throws the stack's error.
  void listen(std::uint8_t backlog);
  void setQueue(Queue queue);

 private:
  explicit TCPListener(detail::BindingStack& stack, bool catchAll) : TCPBase(stack), catchAll_(catchAll) {}
  void setup() override;
  void cancel() override;
  void fail(State final_state) override;
  void unregister();
  static signed char onAccept(void* arg, struct tcp_pcb* pcb, signed char err);

  AcceptHandler acceptHandler_;
  bool catchAll_;
  bool registered_ = false;
};

class TCPConnection final : public TCPBase {
 public:
  // bytes and a done closure that reopens the receive window by their
  // count; empty bytes: the peer ended its sending side (sending goes on
  // until requestCancel).
  using RecvHandler = std::function<void(Bytes bytes, std::function<void()> done)>;
  // The same without copying (binding use): the bytes stay in the stack's
  // buffers, one chunk a buffer; an empty chunk is the end of stream.
  using ChunkRecvHandler = std::function<void(BufferChunk chunk, std::function<void()> done)>;

  // A connection from interface's address (a free local port).
  static std::shared_ptr<TCPConnection> create(const NetworkInterface& interface);
  ~TCPConnection() override;

  void setRecvHandler(RecvHandler handler) { recvHandler_ = std::move(handler); }
  // Takes the place of the byte handler while set.
  void setChunkRecvHandler(ChunkRecvHandler handler) { chunkRecvHandler_ = std::move(handler); }
  // Throws the stack's immediate error; later ones arrive as failed.
  void connect(IP4Address address, std::uint16_t port);
  // Queues bytes behind earlier sends; completion runs (on the queue) once
  // all of them are in the stack's send queue, not when acknowledged. After
  // close nothing is sent and completion never runs.
  void send(std::span<const std::uint8_t> bytes, std::function<void()> completion);
  void setQueue(Queue queue);
  void requestCancel() override;
  // Ends our sending side once every queued byte is in the stack (FIN);
  // receiving goes on.
  void shutdownWrite();

  std::optional<IP4Address> localAddress() const;
  std::optional<std::uint16_t> localPort() const;
  std::optional<IP4Address> remoteAddress() const;
  std::optional<std::uint16_t> remotePort() const;
  // Bytes handed to send and not yet acknowledged by the peer.
  std::uint64_t sendQueue() const;

 private:
  friend class TCPListener;
  explicit TCPConnection(detail::BindingStack& stack) : TCPBase(stack) {}
  static std::shared_ptr<TCPConnection> initAccepted(detail::BindingStack& stack, struct tcp_pcb* pcb);
  void setup() override;
  void cancel() override;
  void fail(State final_state) override;
  void dropHandlers();
  // Queued bytes into the stack's send buffer, then out (wrote: something
  // went in before the call).
  void writePending(bool wrote = false);
  // From data[written..] into the send buffer while it takes them; false
  // when the connection failed or is gone.
  bool writeFrom(std::span<const std::uint8_t> data, std::size_t& written);
  void acknowledgeReceived(std::size_t count);
  void deliverReceived(Bytes bytes);
  void deliverChunk(BufferChunk chunk);
  void deliverInbox();
  static signed char onConnected(void* arg, struct tcp_pcb* pcb, signed char err);
  static signed char onReceive(void* arg, struct tcp_pcb* pcb, struct pbuf* p, signed char err);
  static signed char onSent(void* arg, struct tcp_pcb* pcb, std::uint16_t len);

  struct PendingSend {
    Bytes data;
    std::size_t written = 0;
    std::function<void()> completion;
  };

  RecvHandler recvHandler_;
  ChunkRecvHandler chunkRecvHandler_;
  // Bytes received and not yet taken by the queue (core lock), left in the
  // stack's buffers: buffers that arrive while a delivery waits on the
  // queue join it, so the queue runs one job per burst, not one a segment.
  std::vector<BufferChunk> inbox_;
  bool deliveryScheduled_ = false;
  bool closeGracefully_ = false;
  bool shutdownWhenWritten_ = false;
  std::deque<PendingSend> pending_;
  std::uint64_t sendQueue_ = 0;
};

}  // namespace vc::lwip
