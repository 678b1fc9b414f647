#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/verbs.h"
#include "enginehost/bridge_services.h"
#include "enginehost/engine_document.h"
#include "enginehost/engine_interception.h"
#include "enginehost/stored_state.h"
#include "vpn/groups/group_probe_scheduler.h"
#include "vpn/groups/probed_groups.h"
#include "vpn/groups/stored_groups.h"
#include "storage/config_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/uuid.h"
#include "support/files.h"
#include "support/processors.h"
#include "support/json.h"
#include "vindlecore/serve_document.h"
#include "vindlecore/vindlecore.h"

namespace vindle::cli {
namespace {

// Warnings and errors; --verbose adds the engine's info and debug lines
// (start-up steps, one line per connection).
std::atomic<int> gMinLevel{3};

void printLine(void*, int32_t level, const char* text) {
  if (level < gMinLevel.load()) return;
  std::fprintf(stderr, "%s\n", text);
}

// Puts the port into the document's local proxy, keeping its allowLAN.
bool overridePort(std::string& document, int port, std::string& error) {
  auto json = parseJSON(document, &error);
  if (!json || !json->is_object()) {
    if (error.empty()) error = "the configuration is not a JSON object";
    return false;
  }
  Json& proxy = (*json)["localProxy"];
  if (!proxy.is_object()) proxy = Json::object();
  proxy["port"] = port;
  document = writeJSON(*json);
  return true;
}

// Where the document's local proxy listens, for the line that says so.
std::string listenAddress(const std::string& document, int port) {
  auto json = parseJSON(document);
  bool lan = false;
  if (json && json->is_object()) {
    auto lp = json->find("localProxy");
    if (lp != json->end() && lp->is_object() && lp->contains("allowLAN") && (*lp)["allowLAN"].is_boolean())
      lan = (*lp)["allowLAN"].get<bool>();
  }
  return std::string(lan ? "0.0.0.0" : "127.0.0.1") + ":" + std::to_string(port);
}

// The document's local proxy port, or 0 with the reason said.
int documentPort(const std::string& document, std::ostream& err) {
  auto json = parseJSON(document);
  int port = 0;
  if (json && json->is_object()) {
    auto lp = json->find("localProxy");
    if (lp != json->end() && lp->is_object() && lp->contains("port") && (*lp)["port"].is_number_integer())
      port = (*lp)["port"].get<int>();
    else if (json->contains("localProxyPort") && (*json)["localProxyPort"].is_number_integer())
      port = (*json)["localProxyPort"].get<int>();
  }
  if (port < 1 || port > 65535) {
    err << "vindleproxy serve: the configuration has no local proxy port from 1 to 65535\n";
    return 0;
  }
  return port;
}

bool portIsFree(int port, std::ostream& err) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  if (!ok) err << "vindleproxy serve: 127.0.0.1:" << port << " is in use\n";
  return ok;
}

// What the stored state looks like on disk: names, sizes and modification
// times of the store's records (JSON, property lists, profile documents) and
// of the settings suite; logs and caches are left out. Building a document
// logs a line, so it is rebuilt only when this changes.
std::string storeFingerprint(storage::AppGroupStore& store) {
  namespace fs = std::filesystem;
  std::string out;
  auto add = [&](const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return;
    out += file.string() + ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + "\n";
  };
  if (auto* suite = store.defaults()) add(suite->file());
  if (auto directory = store.storeDirectory()) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(*directory, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it.depth() > 1) it.disable_recursion_pending();
      auto extension = it->path().extension();
      bool record = extension == ".json" || extension == ".plist" || extension == ".yaml";
      if (record && it->is_regular_file(error)) add(it->path());
    }
  }
  return out;
}

// What serve runs from the stored state: the engine document and the hosts
// to decrypt (read apart from the document, by the interception hook).
struct ServeState {
  std::string document;
  bool decrypting = false;
  std::vector<std::string> mitmHostnames;
};

// Throws as enginehost::buildStoredEngineConfig or JSONEncodingError.
ServeState buildServeState(const app::CoreServiceAccess& core, std::uint16_t port,
                           const enginehost::StoredEngineRequest& request) {
  enginehost::EngineConfig config =
      enginehost::buildStoredEngineConfig(core.settings(), core.configs(), core.servers(), request);
  config.localProxy.port = port;
  ServeState state;
  state.document = enginehost::toJSON(config);
  state.decrypting = config.mitmEnabled;
  if (config.mitmEnabled) state.mitmHostnames = std::move(config.mitmHostnames);
  return state;
}

// The engines serve runs, one loop each, all on the one proxy port: a new
// client goes to the loop with the fewest, so many clients use many
// processors. A document with an outbound that keeps one session per peer
// runs on one loop; reloads grow and shrink the set as the document asks.
// Called from one thread at a time.
class ServeEngines {
 public:
  // `loops`: how many the person asked for. With `decrypting`, every engine
  // gets interception for `mitmHostnames` before it starts, its map-local
  // answers from `store`'s directory.
  ServeEngines(storage::AppGroupStore& store, std::size_t loops, bool decrypting,
               std::vector<std::string> mitmHostnames)
      : store_(store), loops_(loops), decrypting_(decrypting), mitmHostnames_(std::move(mitmHostnames)) {}
  ~ServeEngines() {
    stop();
    vc_services_free(services_);
  }
  ServeEngines(const ServeEngines&) = delete;
  ServeEngines& operator=(const ServeEngines&) = delete;

  // False, with every engine stopped, when one does not start.
  bool start(const std::string& document) {
    std::size_t count = enginehost::engineLoopsFor(document, loops_);
    for (std::size_t i = 0; i < count; ++i) {
      if (!startOne(document)) {
        stop();
        return false;
      }
    }
    sayCount(count);
    return true;
  }

  // Every engine takes `state`'s document; false when the first refuses it
  // (the running one stays in force everywhere).
  bool reload(const ServeState& state) {
    if (running_.empty() || vc_engine_reload(running_.front().engine, state.document.c_str()) != 0) return false;
    std::size_t before = running_.size();
    const std::size_t wanted = enginehost::engineLoopsFor(state.document, loops_);
    std::size_t count = wanted;
    for (std::size_t i = 1; i < running_.size() && i < count; ++i) {
      // The same text the first engine took: a refusal here would leave
      // this loop on the old configuration, so it goes.
      if (vc_engine_reload(running_[i].engine, state.document.c_str()) != 0) count = i;
    }
    decryptNow_ = state.decrypting;
    mitmHostnames_ = state.mitmHostnames;
    for (auto& one : running_)
      if (one.interception) one.interception->updateHostnames(decryptNow_, mitmHostnames_);
    while (running_.size() > count) stopLast();
    while (running_.size() < count && startOne(state.document)) {
    }
    if (running_.size() != before) sayCount(wanted);
    return true;
  }

  void stop() {
    while (!running_.empty()) stopLast();
  }

  // Whether flows are decrypted: serve has to begin with it to decrypt.
  bool intercepting() const { return !running_.empty() && running_.front().interception != nullptr; }

 private:
  struct Running {
    vc_engine_t* engine = nullptr;
    std::unique_ptr<enginehost::EngineInterception> interception;
  };

  // `wanted`: how many the document runs on.
  void sayCount(std::size_t wanted) const {
    if (running_.size() > 1) {
      std::fprintf(stderr, "vindleproxy serve: %zu engine loops serve the port\n", running_.size());
    } else if (wanted == 1 && loops_ > 1) {
      std::fprintf(stderr, "vindleproxy serve: one engine loop serves the port (a WireGuard or OpenConnect outbound "
                   "keeps one session per peer)\n");
    } else if (loops_ > 1) {
      std::fprintf(stderr, "vindleproxy serve: one engine loop serves the port\n");
    }
  }

  bool startOne(const std::string& document) {
    vc_engine_t* engine = vc_engine_new_in(services_);
    if (engine == nullptr) {
      std::fprintf(stderr, "vindleproxy serve: no engine could be made\n");
      return false;
    }
    vc_engine_set_log_callback(engine, printLine, nullptr);
    vc_engine_set_log_level(engine, gMinLevel.load());
    vc_services_set_log_callback(services_, printLine, nullptr, gMinLevel.load());
    std::unique_ptr<enginehost::EngineInterception> interception;
    // The first engine tells whether there is a root to decrypt with; the
    // others take the same one.
    if (decrypting_ && (running_.empty() || running_.front().interception)) {
      if (running_.empty())
        if (auto folder = store_.storeDirectory()) vc_services_set_map_local_dir(services_, folder->c_str());
      interception = enginehost::EngineInterception::install(
          engine, mitmHostnames_, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
      if (interception) {
        if (!decryptNow_) interception->updateHostnames(false, mitmHostnames_);
        // Request and response scripts of decrypted exchanges run in the sandboxed worker.
        if (!scripts_) scripts_ = enginehost::standardScriptRunner();
        interception->runScriptsWith(scripts_);
      }
    }
    if (vc_engine_start_without_tun(engine, document.c_str()) != 0) {
      interception.reset();
      vc_engine_free(engine);
      std::fprintf(stderr, "vindleproxy serve: the engine did not start (see the lines above)\n");
      return false;
    }
    running_.push_back({engine, std::move(interception)});
    return true;
  }

  void stopLast() {
    Running last = std::move(running_.back());
    running_.pop_back();
    vc_engine_stop(last.engine);
    last.interception.reset();
    vc_engine_free(last.engine);
  }

  storage::AppGroupStore& store_;
  std::size_t loops_;
  bool decrypting_;
  bool decryptNow_ = true;
  std::vector<std::string> mitmHostnames_;
  std::shared_ptr<scripting::ScriptRunner> scripts_;
  std::vector<Running> running_;
  // The loops share one port, one probe per group and one fake-IP pool.
  vc_services_t* services_ = vc_services_new();
};

// While serving the stored state: the group prober keeps url-test and
// fallback groups on their best member, and the engine reloads whenever the
// stored state gives another document (a pick here, or `groups select` and
// profile changes from another process, seen within two seconds).
class ServeGroups {
 public:
  using Build = std::function<ServeState()>;
  // `engines` outlive this object; `services` hold the stored state watched.
  ServeGroups(const app::CoreServiceAccess& services, ServeEngines& engines, std::string document, Build build)
      : settings_(services.settings()),
        backend_(settings_, services.profiles(), services.servers(), services.configs()),
        engines_(engines),
        current_(std::move(document)),
        build_(std::move(build)) {
    queue_.sync([&] {
      vpn::GroupStore::Hooks hooks;
      hooks.selectionChanged = [this](const std::string&) { refresh(); };
      store_ = vpn::makeStoredGroupStore(backend_, queue_, probes_, std::move(hooks));
      scheduler_ = std::make_unique<vpn::GroupProbeScheduler>(*store_, queue_);
      scheduler_->start();
      watch();
    });
  }
  ~ServeGroups() {
    queue_.sync([&] {
      stopped_ = true;
      scheduler_.reset();
      store_.reset();
    });
  }

 private:
  void watch() {
    queue_.postAfter(std::chrono::seconds(2), [this] {
      if (stopped_) return;
      std::string now = storeFingerprint(settings_);
      if (now != fingerprint_) {
        fingerprint_ = std::move(now);
        refresh();
      }
      watch();
    });
  }
  void refresh() {
    ServeState state;
    try {
      state = build_();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vindleproxy serve: the stored state gives no configuration: %s\n", e.what());
      return;
    }
    if (state.document == current_) return;
    if (!engines_.reload(state)) {
      std::fprintf(stderr, "vindleproxy serve: the engine refused the changed configuration\n");
      return;
    }
    current_ = std::move(state.document);
    // Decryption needs the root in the engine before it starts: when serve
    // began without it, a reload cannot turn it on.
    if (state.decrypting && !engines_.intercepting())
      std::fprintf(stderr, "vindleproxy serve: HTTPS decryption was turned on; restart serve to decrypt\n");
    std::fprintf(stderr, "vindleproxy serve: the stored state changed; configuration reloaded\n");
    if (store_) store_->reload();
  }

  storage::AppGroupStore& settings_;
  vpn::StoredGroupBackend backend_;
  ServeEngines& engines_;
  std::string current_;
  std::string fingerprint_ = storeFingerprint(settings_);
  Build build_;
  bool stopped_ = false;
  // Destroyed in reverse: probe threads are joined while their queue exists.
  SerialQueue queue_{"com.tassowe.vindleproxy.groups"};
  vpn::ThreadPerTaskExecutor probes_;
  std::unique_ptr<vpn::GroupStore> store_;
  std::unique_ptr<vpn::GroupProbeScheduler> scheduler_;
};

int serve(Invocation& inv) {
  // SIGINT and SIGTERM are taken by sigwait below. Blocked before anything
  // starts a thread (the stored state's readers, the engines), so that every
  // thread inherits the mask and a stop that comes early still ends cleanly.
  const sigset_t stopSignals = blockStopSignals();
  std::optional<Uuid> serverID;
  if (auto text = inv.option("server")) {
    serverID = Uuid::parse(*text);
    if (!serverID) {
      inv.err << "vindleproxy serve: --server needs a server id (see 'vindleproxy servers list')\n";
      return kExitUsage;
    }
    if (inv.option("config")) {
      inv.err << "vindleproxy serve: --server and --config exclude each other\n";
      return kExitUsage;
    }
  }
  int port = -1;
  if (auto p = inv.option("port")) {
    char* end = nullptr;
    long v = std::strtol(p->c_str(), &end, 10);
    if (p->empty() || *end != '\0' || v < 1 || v > 65535) {
      inv.err << "vindleproxy serve: --port must be a number from 1 to 65535\n";
      return kExitUsage;
    }
    port = static_cast<int>(v);
  }
  // One engine loop per processor at the most, as the tunnel runs them.
  storage::AppGroupStore& store = inv.services.settings();
  std::int64_t loops = store.tunnelEngineLoops();
  if (auto text = inv.option("loops")) {
    char* end = nullptr;
    long v = std::strtol(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || v < 1 || v > storage::AppGroupStore::kMaxTunnelEngineLoops) {
      inv.err << "vindleproxy serve: --loops must be a number from 1 to " << storage::AppGroupStore::kMaxTunnelEngineLoops
              << "\n";
      return kExitUsage;
    }
    loops = v;
  }
  if (int processors = allowedProcessors(static_cast<int>(loops)); processors < loops) {
    std::fprintf(stderr, "vindleproxy serve: %lld engine loops set, held to the processors this process may run on: %d\n",
                 static_cast<long long>(loops), processors);
    loops = processors;
  }
  std::string document;
  bool decrypting = false;
  std::vector<std::string> mitmHostnames;
  if (auto path = inv.option("config")) {
    std::string error;
    std::error_code ec;
    auto text = readFileNoFollow(*path, ec);
    if (!text) {
      inv.err << "vindleproxy serve: cannot read " << *path << ": " << ec.message() << "\n";
      return kExitFailure;
    }
    document = std::move(*text);
    if (port > 0 && !overridePort(document, port, error)) {
      inv.err << "vindleproxy serve: " << *path << ": " << error << "\n";
      return kExitUsage;
    }
  } else {
    if (port < 0) {
      // The stored setting; a value outside the port range cannot be listened on.
      std::int64_t stored = store.localProxyPort();
      if (stored < 1 || stored > 65535) {
        inv.err << "vindleproxy serve: the stored local_proxy_port " << stored
                << " is not a port from 1 to 65535; use --port or 'vindleproxy settings set local_proxy_port N'\n";
        return kExitUsage;
      }
      port = static_cast<int>(stored);
    }
    // The stored state as the tunnel runs it (active configuration, the
    // chosen or default server, the routing mode), on this port.
    try {
      enginehost::StoredEngineRequest request;
      request.serverID = serverID;
      ServeState state = buildServeState(inv.services, static_cast<uint16_t>(port), request);
      document = std::move(state.document);
      mitmHostnames = std::move(state.mitmHostnames);
      decrypting = state.decrypting;
    } catch (const enginehost::StoredServerNotFound& e) {
      inv.err << "vindleproxy serve: " << e.what() << "\n";
      return kExitUsage;
    } catch (const std::exception& e) {
      inv.err << "vindleproxy serve: cannot build the engine configuration: " << e.what() << "\n";
      return kExitFailure;
    }
  }
  if (inv.flag("verbose")) gMinLevel = 1;

  // The engine retries a busy port every second; say so once and stop instead.
  const int listening = documentPort(document, inv.err);
  if (listening == 0) return kExitUsage;
  if (!portIsFree(listening, inv.err)) return kExitFailure;

  // A client that goes away mid-write is an EPIPE for the engine, not an exit.
  ::signal(SIGPIPE, SIG_IGN);

  // Serving only the proxy port: the engines run without a TUN.
  ServeEngines engines(store, loops, decrypting, mitmHostnames);
  if (!engines.start(document)) return kExitFailure;
  std::unique_ptr<ServeGroups> groups;
  if (!inv.option("config")) {
    enginehost::StoredEngineRequest request;
    request.serverID = serverID;
    groups = std::make_unique<ServeGroups>(inv.services, engines, document, [services = inv.services, port, request] {
      return buildServeState(services, static_cast<uint16_t>(port), request);
    });
  }
  inv.err << "vindleproxy serve: listening on " << listenAddress(document, listening)
          << " (HTTP and SOCKS5); Ctrl+C stops" << std::endl;
  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::fprintf(stderr, "vindleproxy serve: stopping (signal %d)\n", sig);
  groups.reset();
  engines.stop();
  return kExitOk;
}

}  // namespace

sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

void addServeVerbs(CommandLine& commandLine) {
  commandLine.add({"serve", "", "run the local HTTP and SOCKS5 proxy in the foreground",
                   {{"port", true, "listen on this port instead of the stored local_proxy_port (7890)"},
                    {"server", true, "relay through the stored server with this id"},
                    {"config", true, "run the given engine configuration file"},
                    {"loops", true, "run N engine loops (1 to 8) instead of the stored tunnel_engine_loops (8)"},
                    {"verbose", false, "also print the engine's info and debug lines (start-up, each connection)"}},
                   0, 0, serve});
}

}  // namespace vindle::cli
