#pragma once

// Runs scripts for the helper in a sandboxed worker process
// (vindleproxy-scriptd). The host reads each script file itself (no
// symbolic links, only under the allowed folders when they are given) and
// sends its text with the message; the worker answers with the outcome, and
// meanwhile asks the host for what the sandbox keeps from it: the store,
// HTTP transfers, lookups and the control interface.
//
// A watchdog kills a worker whose run outlives its time-out by a grace
// period (a script stuck in an endless turn): every run in flight on it ends
// as a passthrough, exactly once, and the next run starts a new worker. A
// worker that dies for any other reason (its memory limit) is handled alike.
// Completions run on the host's own serial queue.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/script_protocol.h"
#include "scripting/script_types.h"

namespace vindle::net {
class SubscriptionNetworking;
}
namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::scripting {

class ScriptPersistentStore;

struct ScriptHostOptions {
  std::filesystem::path workerPath;  // vindleproxy-scriptd
  // Script files must lie under one of these (after resolving); empty
  // allows any path.
  std::vector<std::filesystem::path> scriptRoots;
  // The identity the worker switches to when the host runs as root.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // (message, level "INFO" or "ERROR"): console.log lines, exceptions,
  // notifications, files that cannot be read, workers that die.
  std::function<void(std::string_view, std::string_view)> log;
  ScriptPersistentStore* store = nullptr;        // $store; none answers nothing
  // $httpClient; none fails transfers. The host's destructor waits for the
  // transfers it started.
  net::SubscriptionNetworking* network = nullptr;
  // $httpClient reaches only the open Internet (address_policy.h), checked on
  // the resolved address of every hop, unless this says the person allowed
  // this machine and its local networks. Asked at each request; none never
  // allows them.
  std::function<bool()> allowLocalTargets;
  // Where $httpClient's connections go through the tunnel, which may answer
  // a name with a stand-in address and then reach what the name resolves to
  // outside it: that resolution (address texts, empty when the name does not
  // resolve). Each hop's name must then resolve, and only to addresses the
  // rule above admits.
  std::function<std::vector<std::string>(const std::string&)> resolveOutside;
  // $utils.geoip/ipasn/ipaso: (op, address) -> text or number.
  std::function<Json(std::string_view, std::string_view)> lookup;
  // $httpAPI: (request {method, path, body, query?}, reply) -> the reply is
  // called once with the reply map, from any thread.
  std::function<void(const Json&, std::function<void(Json)>)> httpAPI;
  // $notification.post, after its log line: at most one a second per
  // script (by its name, else its file name); the others are only logged.
  // Called on the worker's reader thread.
  std::function<void(const ScriptNotification&)> notify;
  // The clock of that limit; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
  Json environment = Json::object();  // $environment: system, build, version, language
  std::chrono::milliseconds watchdogGrace{1000};
};

// Whether the person let scripts' $httpClient reach this machine and its
// local networks: the setting "script_allow_local_targets", which only a
// stored true turns on.
bool allowLocalTargetsSetting(const storage::AppGroupStore& store);

// Lets through at most one notification per script in each interval.
class NotificationLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit NotificationLimiter(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}
  // True when `script` may show one now; it then counts as shown at `now`.
  bool admit(const std::string& script, Clock::time_point now);

 private:
  Clock::duration interval_;
  std::map<std::string, Clock::time_point> last_;
};

class ScriptHost final : public ScriptRunner {
 public:
  explicit ScriptHost(ScriptHostOptions options);
  ~ScriptHost() override;
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  void run(const ScriptItemConfig& item, ScriptKind kind, const ScriptMessageData& message,
           std::function<void(ScriptOutcome)> completion) override;

  // Message scripts of the interception server: a context is one global
  // context in the worker that lives as long as this host keeps it open (or
  // until the worker is replaced, when a new one starts from the script).
  // A run blocks nothing; its completion gets the worker's verdict cell
  // ({"calls": [...]}, legacy_engine.h), or nullopt when the worker failed
  // or the watchdog stopped it past `timeout`.
  std::uint64_t openLegacyContext(std::string script);
  // Replaces the script of an open context, which keeps its globals.
  void loadLegacyScript(std::uint64_t context, std::string script);
  void closeLegacyContext(std::uint64_t context);
  void runLegacy(std::uint64_t context, bool response, Json view, std::chrono::milliseconds timeout,
                 std::function<void(std::optional<Json>)> completion);

  // Runs started before this call end without their completion: the engine
  // they would answer is gone.
  void dropPendingOutcomes() override;
  // The running worker's process id; 0 when none runs.
  pid_t workerPid() const;
  // Starts the worker now instead of at the first run; false when it fails.
  bool startWorker();

  // The worker next to the running program, else on the PATH's usual place.
  static std::filesystem::path defaultWorkerPath();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vindle::scripting
