#pragma once

// Moves saved servers from one computer to another on the same local network.
// A receiver publishes itself, shows a six-digit PIN and waits; a sender
// browses, connects to the receiver the user picks and sends the servers with
// the PIN the user typed. Each connection carries one exchange:
//
//   sender -> receiver   key-exchange message (PinChannel)
//   receiver -> sender   key-exchange message
//   sender -> receiver   sealed NearbyPayload
//   receiver -> sender   NearbyAck, sealed when the payload opened
//
// each in the frame of nearby_wire.h. A payload sealed under another PIN does
// not open: the receiver answers "Incorrect PIN" in the clear (that refusal
// holds nothing secret) and, after five such refusals, draws a new PIN.
//
// Guessing is bounded for the whole receiving session, not per PIN: after an
// address's n-th wrong PIN its next attempts are refused unheard ("Too many
// attempts") for a delay that doubles with n, and after ten wrong PINs in all,
// from any address, the receiver stops listening and fails with
// `tooManyAttempts`. Ten guesses at a six-digit PIN succeed once in 100,000
// sessions; the key exchange keeps the PIN itself off the wire.
//
// Threading: the public operations, the observable state and every callback
// belong to the thread of the `main` executor; sockets run on a thread of the
// service's own. Destroying the service stops everything; reports still on
// their way then find no service and do nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/proxy_server.h"
#include "nearby/nearby_discovery.h"
#include "support/clock.h"
#include "support/serial_queue.h"

namespace vindle::nearby {

struct NearbyPhase {
  enum class Kind { idle, advertising, browsing, connecting, transferring, done, failed };
  // Why a transfer failed; the application words it.
  enum class Failure {
    none,
    network,            // detail: the system's error text
    pinMismatch,        // receiver: the payload did not open under its PIN
    malformedData,      // receiver: no message or an unreadable one
    noResponse,         // sender: no acknowledgement or an unreadable one
    rejected,           // sender: the receiver refused; detail: its message (may be empty)
    tooManyAttempts,    // receiver: stopped after the session's limit of wrong PINs
  };

  Kind kind = Kind::idle;
  std::int64_t count = 0;  // done: servers taken
  Failure failure = Failure::none;
  std::string detail;

  static NearbyPhase of(Kind kind) { return {kind, 0, Failure::none, {}}; }
  static NearbyPhase done(std::int64_t count) { return {Kind::done, count, Failure::none, {}}; }
  static NearbyPhase failed(Failure failure, std::string detail = {}) {
    return {Kind::failed, 0, failure, std::move(detail)};
  }
  bool operator==(const NearbyPhase&) const = default;
};

struct NearbyEndpoint {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const NearbyEndpoint&) const = default;
};

struct NearbyPeer {
  std::string id;
  std::string name;
  NearbyEndpoint endpoint;
  // Peers are the same receiver when their ids are equal.
  bool operator==(const NearbyPeer& other) const { return id == other.id; }
};

struct NearbyServiceOptions {
  std::string listenAddress = "0.0.0.0";  // every IPv4 interface
  // A receiver draws a new PIN after this many payloads that did not open.
  int failuresBeforeNewPin = 5;
  // Draws each PIN; empty: newPin() (tests give a fixed sequence).
  std::function<std::string()> pinSource;
  // Wrong PINs one receiving session takes, from all addresses together,
  // before it stops listening.
  int failureLimit = 10;
  // After an address's n-th wrong PIN it is not heard for
  // retryDelay * 2^(n-1), at most maxRetryDelay.
  std::chrono::milliseconds retryDelay{1000};
  std::chrono::milliseconds maxRetryDelay{60'000};
  // What the delays are measured by; null: the system's clock.
  const Clock* clock = nullptr;
};

// What the screens use of a transfer service (a fake stands in for it in
// the screens' tests).
class NearbyTransfer {
 public:
  virtual ~NearbyTransfer() = default;

  virtual void startReceiving() = 0;
  virtual void startBrowsing() = 0;
  virtual void send(std::vector<ProxyServer> servers, const NearbyPeer& peer, std::string pin) = 0;
  // Cancels listener, browse and connection; the phase becomes idle unless done.
  virtual void stop() = 0;

  virtual const NearbyPhase& phase() const = 0;
  virtual const std::vector<NearbyPeer>& peers() const = 0;
  virtual const std::string& pin() const = 0;
  virtual const std::string& deviceName() const = 0;

  // Called with the servers of each accepted payload, before the acknowledgement.
  virtual void setOnReceive(std::function<void(std::vector<ProxyServer>)> onReceive) = 0;
  // Called after any of phase, peers, pin or device name changed.
  virtual void setOnChanged(std::function<void()> onChanged) = 0;
};

class NearbyTransferService final : public NearbyTransfer {
 public:
  NearbyTransferService(Executor& main, NearbyDiscovery& discovery, NearbyServiceOptions options = {});
  ~NearbyTransferService() override;
  NearbyTransferService(const NearbyTransferService&) = delete;
  NearbyTransferService& operator=(const NearbyTransferService&) = delete;

  void startReceiving() override;
  void startBrowsing() override;
  void send(std::vector<ProxyServer> servers, const NearbyPeer& peer, std::string pin) override;
  void stop() override;
  // stop, then no peers and idle in every case.
  void reset();

  const NearbyPhase& phase() const override;
  const std::vector<NearbyPeer>& peers() const override;
  const std::string& pin() const override;
  const std::string& deviceName() const override;
  // The receiver's port while it listens (0 otherwise).
  std::uint16_t listeningPort() const;

  void setOnReceive(std::function<void(std::vector<ProxyServer>)> onReceive) override;
  void setOnChanged(std::function<void()> onChanged) override;
  // The name announced and sent; tests and the owner may set it before starting.
  void setDeviceNameOverride(std::string name);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The receivers among browse results, named by their TXT "name" when it is
// present and not empty, sorted by name without regard to case.
std::vector<NearbyPeer> peersFromResults(const std::vector<BrowseResult>& results);

}  // namespace vindle::nearby
