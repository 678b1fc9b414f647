#include "network_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dns_broker.h"
#include "file_safety.h"
#include "support/files.h"
#include "support/json.h"
#include "tunnel_state_record.h"

namespace vindle::tunnel {

namespace {

std::error_code errnoError(int value) { return std::error_code(value, std::system_category()); }

std::filesystem::path statePath(const NetworkPlatformOptions& options) {
  return options.stateDirectory / std::string(kStateFileName);
}

std::filesystem::path stateLockPath(const NetworkPlatformOptions& options) {
  return options.stateDirectory / ".tunnel-state.lock";
}

// Takes the state lock without waiting; EBUSY while another helper holds it.
UniqueFd tryLockState(const NetworkPlatformOptions& options, std::error_code& error) {
  UniqueFd fd(::open(stateLockPath(options).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    error = errnoError(errno);
    return {};
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? std::make_error_code(std::errc::device_or_resource_busy) : errnoError(errno);
    return {};
  }
  error.clear();
  return fd;
}

}  // namespace

std::error_code ensureStateDirectory(const std::filesystem::path& path, mode_t mode, std::optional<gid_t> group) {
  if (::mkdir(path.c_str(), mode) == 0) {
    // mkdir honours the umask; set the intended mode explicitly on what we created.
    if (group) (void)::chown(path.c_str(), 0, *group);
    if (::chmod(path.c_str(), mode) != 0) return errnoError(errno);
    return {};
  }
  if (errno != EEXIST) return errnoError(errno);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ELOOP || errno == ENOTDIR ? std::make_error_code(std::errc::not_a_directory)
                                                      : errnoError(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errnoError(errno);
  if (info.st_mode & S_IWOTH) return std::make_error_code(std::errc::permission_denied);
  // An existing directory with a looser mode (left by an older helper or made
  // by hand) is tightened to `mode`, never widened.
  if (group && info.st_gid != *group && ::fchown(fd.get(), static_cast<uid_t>(-1), *group) != 0)
    return errnoError(errno);
  mode_t tightened = info.st_mode & mode & 07777;
  if ((info.st_mode & 07777) != tightened && ::fchmod(fd.get(), tightened) != 0) return errnoError(errno);
  return {};
}

LinuxNetworkPlatform::LinuxNetworkPlatform(NetworkPlatformOptions options, TunnelLog& log)
    : options_(std::move(options)), log_(log) {
  for (int fd : options_.preopenedTun) preopenedTun_.emplace_back(fd);
  options_.preopenedTun.clear();
}

LinuxNetworkPlatform::~LinuxNetworkPlatform() { teardown(); }

int LinuxNetworkPlatform::tunFd() const {
  std::lock_guard lock(mutex_);
  return tun_.fd.get();
}

std::vector<int> LinuxNetworkPlatform::packetQueueFds() const {
  std::lock_guard lock(mutex_);
  if (!tun_.fd) return {};
  std::vector<int> fds{tun_.fd.get()};
  for (const auto& queue : tun_.moreQueues) fds.push_back(queue.get());
  return fds;
}

std::string LinuxNetworkPlatform::tunName() const {
  std::lock_guard lock(mutex_);
  return tun_.name;
}

int LinuxNetworkPlatform::tunIndex() const {
  std::lock_guard lock(mutex_);
  return tun_.index;
}

bool LinuxNetworkPlatform::ipv6Active() const {
  std::lock_guard lock(mutex_);
  return ipv6_;
}

std::vector<std::string> LinuxNetworkPlatform::systemResolvers() const {
  std::lock_guard lock(mutex_);
  return systemResolvers_;
}

std::unique_ptr<DnsBackend> LinuxNetworkPlatform::makeDnsBackend() {
  switch (options_.dnsMode) {
    case DnsMode::none:
      return makeNullDnsBackend();
    case DnsMode::resolved:
      return makeResolvedDnsBackend();
    case DnsMode::resolvConf:
      break;
    case DnsMode::automatic:
      if (resolvConfUsesResolved(options_.resolvConfPath) && resolvedIsAvailable()) return makeResolvedDnsBackend();
      break;
  }
  if (options_.resolvConfBackend) return options_.resolvConfBackend();
  return makeResolvConfDnsBackend(options_.resolvConfPath, options_.stateDirectory, &log_);
}

std::error_code LinuxNetworkPlatform::writeState() {
  Json state = {
      {"version", 1},
      {"pid", static_cast<int>(::getpid())},
      {"tunName", tun_.name},
      {"table", options_.routing.table},
      {"rulePriority", options_.routing.rulePriority},
      {"bypassMark", options_.routing.bypassMark},
      {"ipv6", ipv6_},
      {"dns", dns_ ? dns_->record() : Json{{"backend", "none"}}},
      {"systemResolvers", systemResolvers_},
  };
  // Written atomically but not flushed to the disk: it serves the next helper
  // after this one died, and what it names (the device, the routes, the
  // resolver's link) does not outlive a reboot; a flush cost the start tens
  // of milliseconds on a busy disk, twice.
  return writeFileAtomically(statePath(options_), writeJSON(state, kStoredJSON), {.mode = 0600, .sync = false});
}

std::error_code LinuxNetworkPlatform::apply(const TunnelNetworkSettings& settings) {
  std::lock_guard lock(mutex_);
  return applyLocked(settings, true);
}

std::error_code LinuxNetworkPlatform::reapply() {
  std::lock_guard lock(mutex_);
  if (!settings_) return {};
  TunnelNetworkSettings settings = *settings_;
  return applyLocked(settings, false);
}

std::error_code LinuxNetworkPlatform::prepareDevice(const TunnelNetworkSettings& settings) {
  std::lock_guard lock(mutex_);
  return prepareLocked(settings);
}

std::error_code LinuxNetworkPlatform::prepareLocked(const TunnelNetworkSettings& settings) {
  std::error_code error;
  if (!lock_) {
    auto group = lookupGroup(kHelperGroupName);
    if ((error = ensureStateDirectory(options_.stateDirectory, 0750, group))) {
      log_.log("Tunnel: state directory " + options_.stateDirectory.string() + " unusable: " + error.message(),
               TunnelLogLevel::error);
      return error;
    }
    lock_ = tryLockState(options_, error);
    if (!lock_) {
      log_.log("Tunnel: another tunnel helper holds " + stateLockPath(options_).string(), TunnelLogLevel::error);
      return error;
    }
  }
  if (!cleanedLeftovers_) {
    // The lock is ours, so whatever the state file names was left by a dead helper.
    cleanedLeftovers_ = true;
    lock_.reset();
    (void)cleanupLeftovers(options_, log_);
    lock_ = tryLockState(options_, error);
    if (!lock_) return error;
    systemResolvers_ = readSystemResolvers(options_.resolvConfPath);
  }

  auto socket = NetlinkSocket::open(0, error);
  if (error) return error;

  if (!tun_.fd) {
    tun_ = openTunDevice(options_.tunNamePattern, error, std::move(preopenedTun_), options_.tunQueues);
    preopenedTun_.clear();
    if (error) {
      log_.log("Tunnel: cannot create the TUN device: " + error.message(), TunnelLogLevel::error);
      return error;
    }
    if (tun_.txQueueLength == 0)
      log_.log("Tunnel: the TUN device keeps its own queue length", TunnelLogLevel::warning);
    ipv6_ = hostHasIPv6();
    if (!ipv6_) {
      log_.log("Tunnel: WARNING IPv6 is disabled on this host; the tunnel carries IPv4 only",
               TunnelLogLevel::warning);
    }
    dns_ = makeDnsBackend();
    if (std::error_code qdisc = setNoQueueDiscipline(socket, tun_.index))
      log_.log("Tunnel: the TUN device keeps its queueing discipline (" + qdisc.message() + ")",
               TunnelLogLevel::warning);
  }
  // Record before changing anything, so a crash from here on can be undone.
  if ((error = writeState())) return error;

  if ((error = setLinkUp(socket, tun_.index, settings.mtu))) return error;
  if (settings.ipv4Settings) {
    const auto& v4 = *settings.ipv4Settings;
    for (size_t i = 0; i < v4.addresses.size(); ++i) {
      IPv4Route asRoute{v4.addresses[i], i < v4.subnetMasks.size() ? v4.subnetMasks[i] : "255.255.255.255"};
      IPPrefix address;
      if (!parsePrefix(asRoute.destination, asRoute.prefixLength(), false, address)) continue;
      if ((error = addAddress(socket, tun_.index, address, false))) return error;
    }
  }
  if (settings.ipv6Settings && ipv6_) {
    const auto& v6 = *settings.ipv6Settings;
    for (size_t i = 0; i < v6.addresses.size(); ++i) {
      IPPrefix address;
      int prefix = i < v6.networkPrefixLengths.size() ? v6.networkPrefixLengths[i] : 128;
      if (!parsePrefix(v6.addresses[i], prefix, false, address)) continue;
      if ((error = addAddress(socket, tun_.index, address, true))) return error;
    }
  }
  return {};
}

std::error_code LinuxNetworkPlatform::applyLocked(const TunnelNetworkSettings& settings, bool clearFirst) {
  std::error_code error = prepareLocked(settings);
  if (error) return error;
  auto socket = NetlinkSocket::open(0, error);
  if (error) return error;
  if (clearFirst) (void)removePolicyRouting(socket, options_.routing);
  RoutingPlan plan = buildRoutingPlan(settings, ipv6_, log_);
  if ((error = installRoutingPlan(socket, plan, tun_.index, options_.routing))) {
    log_.log("Tunnel: installing routes failed: " + error.message(), TunnelLogLevel::error);
    return error;
  }

  if (settings.dnsSettings) {
    DnsTakeoverRequest request{tun_.name, tun_.index, settings.dnsSettings->servers,
                               settings.dnsSettings->matchDomains};
    if ((error = dns_->apply(request))) {
      log_.log("Tunnel: DNS takeover (" + std::string(dns_->name()) + ") failed: " + error.message(),
               TunnelLogLevel::error);
      (void)writeState();
      return error;
    }
  }
  settings_ = settings;
  return writeState();
}

void LinuxNetworkPlatform::teardown() {
  std::lock_guard lock(mutex_);
  teardownLocked();
}

void LinuxNetworkPlatform::teardownLocked() {
  if (!lock_) return;
  std::error_code error;
  auto socket = NetlinkSocket::open(0, error);
  if (!error) {
    if (auto removed = removePolicyRouting(socket, options_.routing)) {
      log_.log("Tunnel: removing routes failed: " + removed.message(), TunnelLogLevel::warning);
    }
  }
  if (dns_) {
    if (auto restored = dns_->restore()) {
      log_.log("Tunnel: restoring DNS failed: " + restored.message(), TunnelLogLevel::warning);
    }
    dns_.reset();
  }
  if (tun_.fd) {
    int index = tun_.index;
    tun_.fd.reset();  // a non-persistent TUN goes with its last descriptor
    tun_.moreQueues.clear();
    if (!error && index > 0) (void)deleteLink(socket, index);
  }
  tun_ = TunDevice{};
  settings_.reset();
  ::unlink(statePath(options_).c_str());
  lock_.reset();
  cleanedLeftovers_ = false;
}

std::error_code cleanupLeftovers(const NetworkPlatformOptions& options, TunnelLog& log) {
  std::error_code error;
  const auto path = statePath(options);
  // The takeover's own records, where only their writer (root) may write:
  // the broker's directory for a helper that switched to its service user,
  // else the state directory when it is still root's alone.
  const auto rootDirectory = brokerBackupDirectory(options.stateDirectory);
  auto exists = [](const std::filesystem::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0;
  };
  if (!exists(path) && !exists(rootDirectory / std::string(kResolvConfRecordName)) &&
      !exists(options.stateDirectory / std::string(kResolvConfRecordName)))
    return {};
  UniqueFd lock = tryLockState(options, error);
  // Without the state directory no helper runs that could hold the lock.
  if (!lock && error.value() != ENOENT) return error;
  std::error_code first;
  for (const auto& directory : {rootDirectory, options.stateDirectory}) {
    if (auto restored = restoreResolvConfFromOwnRecord(options.resolvConfPath, directory, log); restored && !first)
      first = restored;
  }
  // The state file may be the service user's: it names the device to delete
  // (one of the helper's own names) and nothing else is taken from it unless
  // it is root's own, in a directory only root writes.
  std::error_code readError;
  auto text = readFileNoFollow(path, readError);
  if (!text) {
    if (readError.value() == ENOENT) return first;
    log.log("Tunnel: state file " + path.string() + " unreadable (" + readError.message() + "), ignored",
            TunnelLogLevel::error);
    return first ? first : readError;
  }
  std::string reason;
  if (auto unsafe = checkStateFile(path, &reason)) {
    log.log("Tunnel: state file " + path.string() + " " + reason + ", ignored", TunnelLogLevel::error);
    return first ? first : unsafe;
  }
  bool trusted = readOwnRecordFile(options.stateDirectory, kStateFileName).text.has_value();
  auto state = parseTunnelStateRecord(*text);
  if (!state) {
    log.log("Tunnel: unreadable state file " + path.string() + ", removed", TunnelLogLevel::warning);
    ::unlink(path.c_str());
    return first;
  }
  log.log("Tunnel: cleaning up after an earlier helper (pid " + std::to_string(state->pid) + ")",
          TunnelLogLevel::info);
  PolicyRoutingOptions routing = options.routing;
  if (trusted) {
    routing.table = state->table.value_or(routing.table);
    routing.rulePriority = state->rulePriority.value_or(routing.rulePriority);
    routing.bypassMark = state->bypassMark.value_or(routing.bypassMark);
  }
  std::error_code routes;
  auto socket = NetlinkSocket::open(0, error);
  if (!error) {
    routes = removePolicyRouting(socket, routing);
    if (int index = interfaceIndex(state->tunName); index > 0 && !state->tunName.empty()) {
      (void)deleteLink(socket, index);
    }
  } else {
    routes = error;
  }
  if (routes && !first) first = routes;
  if (trusted && state->dnsBackend == "resolved") {
    if (auto reverted = revertResolvedLink(state->resolvedInterfaceIndex, log); reverted && !first) first = reverted;
  }
  if (!first) ::unlink(path.c_str());
  return first;
}

}  // namespace vindle::tunnel
