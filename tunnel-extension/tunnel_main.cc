// vindleproxy-tunnel: the privileged helper that carries the machine's
// traffic. Started by systemd (or directly as root), it waits on its control
// socket for "start", brings the tunnel up, answers the application's
// messages and exits after "stop".
//
//   vindleproxy-tunnel [--user NAME] [--control-socket PATH] [--state-dir DIR]
//                      [--shared-dir DIR] [--dns auto|resolved|resolv-conf|none]
//                      [--resolv-conf FILE]
//   vindleproxy-tunnel --cleanup [--state-dir DIR] [--resolv-conf FILE] [--shared-dir DIR]
#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "astrill_account_connector.h"
#include "control_server.h"
#include "dns_broker.h"
#include "dns_takeover.h"
#include "enginehost/native_core_bridge.h"
#include "file_safety.h"
#include "network_path.h"
#include "network_platform.h"
#include "packet_tunnel_provider.h"
#include "path_monitor.h"
#include "privilege.h"
#include "sleep_monitor.h"
#include "storage/config_repository.h"
#include "storage/credential_store.h"
#include "storage/file_logger.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "storage/shared_directory.h"
#include "storage/sqlite_store.h"
#include "stored_tunnel_store.h"
#include "support/json.h"
#include "support/process_role.h"
#include "support/processors.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vindle;
using namespace vindle::tunnel;

static_assert(storage::AppGroupStore::kMaxTunnelEngineLoops <= enginehost::NativeCoreBridge::kMaxEngines,
              "each engine loop the setting allows needs an engine of the bridge");

// The helper's lines go to the shared file log (which mirrors them to the
// system log) and, for whoever started the helper by hand, to stderr (not when
// stderr is the journal already).
class HelperLog final : public TunnelLog {
 public:
  HelperLog() : toStderr_(std::getenv("JOURNAL_STREAM") == nullptr) {}
  void log(std::string_view line, TunnelLogLevel level) override {
    std::string_view name = level == TunnelLogLevel::error     ? "ERROR"
                            : level == TunnelLogLevel::warning ? "WARNING"
                            : level == TunnelLogLevel::debug   ? "DEBUG"
                                                               : "INFO";
    storage::FileLogger::shared().log(line, name);
    if (!toStderr_) return;
    std::fprintf(stderr, "%.*s %.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(line.size()),
                 line.data());
  }

 private:
  bool toStderr_;
};

struct Arguments {
  bool cleanup = false;
  std::optional<std::string> user;
  std::optional<std::string> sharedDirectory;
  NetworkPlatformOptions network;
  ControlServerOptions control;
};

int usage() {
  std::fprintf(stderr,
               "usage: vindleproxy-tunnel [--user NAME] [--control-socket PATH] [--state-dir DIR]\n"
               "                          [--shared-dir DIR] [--dns auto|resolved|resolv-conf|none]\n"
               "                          [--resolv-conf FILE]\n"
               "       vindleproxy-tunnel --cleanup [--state-dir DIR] [--resolv-conf FILE] [--shared-dir DIR]\n");
  return 2;
}

std::optional<Arguments> parseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    bool hasValue = i + 1 < argc;
    if (argument == "--cleanup") {
      arguments.cleanup = true;
    } else if (argument == "--state-dir" && hasValue) {
      arguments.network.stateDirectory = argv[++i];
    } else if (argument == "--resolv-conf" && hasValue) {
      arguments.network.resolvConfPath = argv[++i];
    } else if (argument == "--control-socket" && hasValue) {
      arguments.control.socketPath = argv[++i];
    } else if (argument == "--shared-dir" && hasValue) {
      arguments.sharedDirectory = argv[++i];
    } else if (argument == "--user" && hasValue) {
      arguments.user = argv[++i];
    } else if (argument == "--dns" && hasValue) {
      std::string_view mode = argv[++i];
      if (mode == "auto") arguments.network.dnsMode = DnsMode::automatic;
      else if (mode == "resolved") arguments.network.dnsMode = DnsMode::resolved;
      else if (mode == "resolv-conf") arguments.network.dnsMode = DnsMode::resolvConf;
      else if (mode == "none") arguments.network.dnsMode = DnsMode::none;
      else return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return arguments;
}

std::optional<std::uint64_t> residentMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return std::nullopt;
}

// The start options the application sends: a JSON object in the body.
std::optional<StartOptions> parseStartOptions(const std::string& body, bool& valid) {
  valid = true;
  if (body.empty()) return std::nullopt;
  auto parsed = parseJSON(body);
  if (!parsed || !parsed->is_object()) {
    valid = false;
    return std::nullopt;
  }
  StartOptions options;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) options[it.key()] = it.value();
  return options;
}

// Shared by the control handler, the signal loop and the provider's exit.
struct HelperState {
  std::mutex mutex;
  TunnelState state = TunnelState::disconnected;
  std::optional<int> stopReason;
  bool exitRequested = false;
  int exitStatus = 0;
};

class HelperControl final : public ControlHandler {
 public:
  HelperControl(PacketTunnelProvider*& provider, HelperState& state, Executor& executor, TunnelLog& log)
      : provider_(provider), state_(state), executor_(executor), log_(log) {}

  ControlResult handle(const ControlRequest& request) override {
    PacketTunnelProvider& provider = *provider_;
    if (request.kind == "start") {
      bool valid = true;
      auto options = parseStartOptions(request.body, valid);
      if (!valid) return ControlResult::failure("the start options are not a JSON object");
      // The application treats this reply as "already connected".
      if (provider.isStarted()) return ControlResult::failure("the tunnel was already started");
      auto outcome = std::make_shared<std::promise<std::optional<std::string>>>();
      auto future = outcome->get_future();
      provider.startTunnel(options, [outcome](const std::optional<std::string>& error) { outcome->set_value(error); });
      if (future.wait_for(kControlStartBound) != std::future_status::ready) {
        // Reported as failed, so it must not come up later behind the
        // client's back: it ends once it gets that far, as a failed one.
        executor_.post([&provider] { provider.stopTunnel(kStopReasonProviderFailed); });
        return ControlResult::failure("the start did not finish in time");
      }
      auto error = future.get();
      if (error) {
        // A failed start ends this helper; the next start gets a fresh one.
        executor_.post([&provider] { provider.stopTunnel(kStopReasonProviderFailed); });
        return ControlResult::failure(*error);
      }
      return ControlResult::success(stateEventBody(TunnelState::connected, std::nullopt));
    }
    if (request.kind == "stop") {
      int reason = kStopReasonUserInitiated;
      auto body = parseJSON(request.body);
      if (body && body->is_object() && body->contains("reason") && (*body)["reason"].is_number_integer())
        reason = (*body)["reason"].get<int>();
      // The reply goes out before the helper tears down and exits.
      executor_.postAfter(std::chrono::milliseconds(50), [&provider, reason] { provider.stopTunnel(reason); });
      return ControlResult::success();
    }
    if (request.kind == "status") {
      std::lock_guard lock(state_.mutex);
      return ControlResult::success(stateEventBody(state_.state, state_.stopReason));
    }
    auto outcome = provider.dispatchAppMessage(request.kind);
    if (!outcome.ok) log_.log("Control: \"" + request.kind + "\" failed — " + outcome.body, TunnelLogLevel::error);
    return outcome.ok ? ControlResult::success(outcome.body) : ControlResult::failure(outcome.body);
  }

 private:
  PacketTunnelProvider*& provider_;
  HelperState& state_;
  Executor& executor_;
  TunnelLog& log_;
};

// Writes what the file log still holds, waiting at most `bound`.
void flushLog(std::chrono::milliseconds bound) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::thread([done] {
    storage::FileLogger::shared().flush();
    done->set_value();
  }).detach();
  future.wait_for(bound);
}

int runHelper(Arguments arguments) {
  HelperLog log;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "vindleproxy-tunnel must be started as root\n");
    return 1;
  }
  if (arguments.sharedDirectory) storage::SystemExtensionContainer::setHelperDirectory(*arguments.sharedDirectory);
  // Why a helper ends before it is ready: on stderr for whoever started it by
  // hand, and in the shared log for the program that started it (which gives
  // it no terminal).
  auto startFailed = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    storage::FileLogger::shared().log("Tunnel: " + text, "ERROR");
  };

  // A helper that crashed earlier may have left rules, a table, DNS or a TUN.
  if (auto error = cleanupLeftovers(arguments.network, log)) {
    if (error == std::errc::device_or_resource_busy) {
      startFailed("another tunnel helper is running");
      return kHelperBusyExitStatus;
    }
    log.log("Tunnel: cleanup of leftovers failed — " + error.message(), TunnelLogLevel::warning);
  }
  auto group = lookupGroup(kHelperGroupName);
  arguments.control.group = group;

  // The identity switch happens while the process has a single thread: the
  // capability sets belong to threads, and every later thread inherits them.
  if (arguments.user) {
    auto identity = lookupServiceIdentity(*arguments.user);
    if (!identity) {
      startFailed("no such user: " + *arguments.user);
      return 1;
    }
    DnsMode mode = arguments.network.dnsMode;
    if (mode == DnsMode::automatic)
      mode = resolvedIsAvailable() && resolvConfUsesResolved(arguments.network.resolvConfPath) ? DnsMode::resolved
                                                                                                : DnsMode::resolvConf;
    arguments.network.dnsMode = mode;
    for (const auto& directory : {arguments.network.stateDirectory, arguments.control.socketPath.parent_path()}) {
      if (auto error = ensureStateDirectory(directory, 0750, group)) {
        startFailed("cannot prepare " + directory.string() + ": " + error.message());
        return 1;
      }
      if (::chown(directory.c_str(), identity->uid, static_cast<gid_t>(-1)) != 0) {
        int chownError = errno;
        startFailed("cannot hand " + directory.string() + " to the service user: " + std::strerror(chownError));
        return 1;
      }
    }
    if (mode == DnsMode::resolvConf) {
      // Rewriting the resolver file needs root: a small process keeps it for
      // that one job, and this one (the engine's) runs without it.
      std::error_code error;
      DnsBroker broker = startResolvConfBroker(arguments.network.resolvConfPath, arguments.network.stateDirectory,
                                               error);
      if (error) {
        startFailed("cannot start the resolv.conf part: " + error.message());
        return 1;
      }
      arguments.network.resolvConfBackend = broker.factory;
    }
    // The device node is root's: the one tunnel of this process gets its
    // descriptors now, one for each queue it may have (those the engine-loop
    // setting leaves unused are closed when the device is made).
    for (std::int64_t queue = 0; queue < storage::AppGroupStore::kMaxTunnelEngineLoops; ++queue)
      arguments.network.preopenedTun.push_back(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (auto error = dropPrivileges(*identity)) {
      startFailed("cannot switch to " + *arguments.user + ": " + error.message());
      return 1;
    }
  }

  // Signals are taken by the main thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  enginehost::vindleCoreEngineLibrary().setBypassMark(kBypassMark);
  // One engine loop per queue of the TUN device; the setting is read once,
  // for the one tunnel this process carries. More loops than processors
  // this process may run on would only take turns on them.
  std::int64_t loops = storage::AppGroupStore::shared().tunnelEngineLoops();
  if (int processors = allowedProcessors(static_cast<int>(loops)); processors < loops) {
    log.log("Tunnel: " + std::to_string(loops) + " engine loops set, held to the processors this process may run on: " +
                std::to_string(processors),
            TunnelLogLevel::info);
    loops = processors;
  }
  arguments.network.tunQueues = static_cast<int>(std::max<std::int64_t>(loops, 1));
  if (arguments.network.tunQueues > 1)
    log.log("Tunnel: " + std::to_string(arguments.network.tunQueues) + " engine loops, one per TUN queue",
            TunnelLogLevel::info);
  HelperState helper;
  SerialQueue queue("com.tassowe.vindleproxy.tunnel.provider");
  LinuxNetworkPlatform network(arguments.network, log);
  RunnerTunnelEngine engine([&network] { return network.systemResolvers(); });
  StoredTunnelStore store(storage::AppGroupStore::shared(), storage::ConfigRepository::shared(),
                          storage::ServerRepository::shared());
  AstrillAccountConnector accounts(storage::AppGroupStore::shared(), storage::KeychainStore::shared(),
                                   storage::ServerRepository::shared(), kBypassMark);
  PacketTunnelProvider* providerPointer = nullptr;
  HelperControl handler(providerPointer, helper, queue, log);
  ControlServer control(arguments.control, handler, log);

  std::unique_ptr<PathMonitor> pathMonitor;
  PathMonitor* monitorPointer = nullptr;
  ProviderDependencies dependencies{store, network, engine, accounts, log, queue};
  dependencies.publishState = [&](TunnelState state, std::optional<int> reason) {
    {
      std::lock_guard lock(helper.mutex);
      helper.state = state;
      helper.stopReason = reason;
    }
    control.publishState(state, reason);
  };
  dependencies.repairPermissions = [](const std::string& directory) {
    storage::SystemExtensionContainer::normalizePermissions(directory);
  };
  // The provider's exit reaches the main thread as a signal (SIGUSR1), which
  // it waits for with the others: no thread of its own waits for signals.
  pthread_t mainThread = ::pthread_self();
  dependencies.exitProcess = [&helper, mainThread](int status) {
    {
      std::lock_guard lock(helper.mutex);
      helper.exitRequested = true;
      helper.exitStatus = status;
    }
    ::pthread_kill(mainThread, SIGUSR1);
  };
  dependencies.residentMemory = residentMemory;
  PacketTunnelProvider provider(std::move(dependencies));
  providerPointer = &provider;
  // A script's "/v1/stop" stops the whole tunnel, as the user would.
  enginehost::NativeCoreBridge::shared().setTunnelStopHandler(
      [&queue, &provider] { queue.post([&provider] { provider.stopTunnel(kStopReasonUserInitiated); }); });
  // Scripts' notifications go to the desktop program, which shows them.
  enginehost::NativeCoreBridge::shared().setScriptNotificationHandler(
      [&control](const scripting::ScriptNotification& n) {
        control.publishNotification(NotificationEvent{n.script, n.title, n.subtitle, n.body});
      });

  NetlinkSocket pathSocket;
  std::mutex pathMutex;
  auto pathChanged = [&] {
    std::lock_guard lock(pathMutex);
    NetworkChangeFilter filter{network.interfaceIndex(), arguments.network.routing.table};
    if (monitorPointer) monitorPointer->setFilter(filter);
    std::error_code error;
    if (!pathSocket.valid()) pathSocket = NetlinkSocket::open(0, error);
    if (error) return;
    provider.handlePathUpdate(readNetworkPath(pathSocket, filter));
  };
  pathMonitor = std::make_unique<PathMonitor>(std::chrono::milliseconds(500), pathChanged);
  monitorPointer = pathMonitor.get();
  if (auto error = pathMonitor->start())
    log.log("Tunnel: network path monitor unavailable — " + error.message(), TunnelLogLevel::warning);
  pathChanged();  // the current path
  SleepMonitor sleepMonitor;
  if (auto error = sleepMonitor.start([&](bool sleeping) {
        if (sleeping) provider.sleep();
        else provider.wake();
      }))
    log.log("Tunnel: no logind on the system bus, sleep and wake are not followed", TunnelLogLevel::info);

  if (auto error = control.start()) {
    log.log("Tunnel: control socket " + arguments.control.socketPath.string() + " failed — " + error.message(),
            TunnelLogLevel::error);
    return 1;
  }
  log.log("Tunnel: helper ready on " + arguments.control.socketPath.string(), TunnelLogLevel::info);
  // The engine's first start opens the request and lookup log's database
  // (its schema and journal, tens of milliseconds on a busy disk): opened
  // here instead, while the program that started this helper sends "start".
  std::thread([] {
    ::pthread_setname_np(::pthread_self(), "vp.db.open");
    (void)storage::SQLiteStore::shared();
  }).detach();
  // Under its unit (Type=notify) systemd counts the helper started from here;
  // without NOTIFY_SOCKET this does nothing.
  sd_notify(0, "READY=1\nSTATUS=Waiting for the desktop program");

  // Waits for the provider's exit; the first stop signal stops the tunnel
  // (which then exits), later ones are taken and change nothing.
  bool stopRequested = false;
  int status = 0;
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    {
      std::lock_guard lock(helper.mutex);
      if (helper.exitRequested) {
        status = helper.exitStatus;
        break;
      }
    }
    if (received == SIGUSR1 || stopRequested) continue;
    stopRequested = true;
    queue.post([&provider] { provider.stopTunnel(kStopReasonUserInitiated); });
  }
  sd_notify(0, "STOPPING=1");
  flushLog(std::chrono::seconds(2));
  // Nothing is unwound: the engine's loop may still be running.
  ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  vindle::setProcessRole(vindle::ProcessRole::tunnelHelper);
  auto arguments = parseArguments(argc, argv);
  if (!arguments) return usage();
  if (arguments->cleanup) {
    // Logs where the helper it cleans up after logged.
    if (arguments->sharedDirectory) storage::SystemExtensionContainer::setHelperDirectory(*arguments->sharedDirectory);
    HelperLog log;
    if (auto error = vindle::tunnel::cleanupLeftovers(arguments->network, log)) {
      std::fprintf(stderr, "cleanup failed: %s\n", error.message().c_str());
      return 1;
    }
    return 0;
  }
  return runHelper(std::move(*arguments));
}
