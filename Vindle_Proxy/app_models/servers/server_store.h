#pragma once

// What the server screens need of the stored servers and of the engine's
// probe, as interfaces: the application hands in the repository and the
// engine, tests hand in fakes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/proxy_server.h"

namespace vindle::app {

// notStored: the store could not keep it (nothing of it was written).
enum class ImportKind { added, updated, unchanged, notStored };
struct ImportResult {
  ImportKind kind;
  Uuid id;  // the stored record's id (an existing one for updated/unchanged)
  std::string problem = {};  // notStored: why, in words for the person
};

class ServerStore {
 public:
  virtual ~ServerStore() = default;
  virtual std::vector<ProxyServer> servers() = 0;
  virtual std::optional<Uuid> defaultServerId() = 0;
  // Adds the server, or finds it stored already (same identity); notStored
  // when the store cannot keep it.
  virtual ImportResult importServer(const ProxyServer& server) = 0;
  // Makes `id` the default when none is chosen; false when that default
  // could not be written (the default stays as it was).
  [[nodiscard]] virtual bool adoptDefaultServerIfUnset(const Uuid& id) = 0;
  // These three give false when the store could not write the change;
  // nothing of it was kept then.
  // Replaces the stored server with the same id (or appends it).
  virtual bool saveServer(const ProxyServer& server) = 0;
  virtual bool deleteServer(const Uuid& id) = 0;
  // Absent: "Local Only".
  virtual bool setDefaultServerId(std::optional<Uuid> id) = 0;
  // Writes only the latency of the stored record with that id; nothing when
  // it is gone (a late result never brings back or undoes anything). False
  // when the record is there and the change could not be written.
  virtual bool updateLatency(const Uuid& id, std::optional<std::int64_t> milliseconds) = 0;
};

// Probes of one server, answered on the main thread. `probe` is the engine's
// connection test with a time limit (latency in milliseconds, or none);
// `measure` follows the user's ping settings and answers a latency in
// milliseconds (0: under one), -1 when the server did not answer, or none
// when no probe could be started.
class ServerProber {
 public:
  using Done = std::function<void(std::optional<std::int64_t>)>;
  virtual ~ServerProber() = default;
  virtual void probe(const ProxyServer& server, int timeoutMilliseconds, Done done) = 0;
  virtual void measure(const ProxyServer& server, Done done) = 0;
};

}  // namespace vindle::app
