#pragma once

// What the server screens need of the stored servers and of the engine's
// probe, as interfaces: the application hands in the repository and the
// engine, tests hand in fakes.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "model/proxy_server.h"

namespace vindle::app {

enum class ImportKind { added, updated, unchanged };
struct ImportResult {
  ImportKind kind;
  Uuid id;  // the stored record's id (an existing one for updated/unchanged)
};

class ServerStore {
 public:
  virtual ~ServerStore() = default;
  virtual std::vector<ProxyServer> servers() = 0;
  virtual std::optional<Uuid> defaultServerId() = 0;
  // Adds the server, or finds it stored already (same identity).
  virtual ImportResult importServer(const ProxyServer& server) = 0;
  // Makes `id` the default when none is chosen.
  virtual void adoptDefaultServerIfUnset(const Uuid& id) = 0;
  // Replaces the stored server with the same id (or appends it).
  virtual void saveServer(const ProxyServer& server) = 0;
  virtual void deleteServer(const Uuid& id) = 0;
  // Absent: "Local Only".
  virtual void setDefaultServerId(std::optional<Uuid> id) = 0;
  // Writes only the latency of the stored record with that id; nothing when
  // it is gone (a late result never brings back or undoes anything).
  virtual void updateLatency(const Uuid& id, std::optional<std::int64_t> milliseconds) = 0;
};

// Measures one server through the engine with a time limit; answers on the
// main thread with the latency in milliseconds, or none.
class ServerProber {
 public:
  virtual ~ServerProber() = default;
  virtual void probe(const ProxyServer& server, int timeoutMilliseconds,
                     std::function<void(std::optional<std::int64_t>)> done) = 0;
};

}  // namespace vindle::app
