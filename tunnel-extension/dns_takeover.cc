#include "dns_takeover.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/unique_fd.h"
#include "tunnel_state_record.h"

namespace vindle::tunnel {

namespace {

constexpr const char* kResolvedService = "org.freedesktop.resolve1";
constexpr const char* kResolvedPath = "/org/freedesktop/resolve1";
constexpr const char* kResolvedManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kResolvedUpstream = "/run/systemd/resolve/resolv.conf";

std::error_code errnoError(int value) { return std::error_code(value, std::system_category()); }

class NullDnsBackend final : public DnsBackend {
 public:
  std::string_view name() const override { return "none"; }
  std::error_code apply(const DnsTakeoverRequest&) override { return {}; }
  std::error_code restore() override { return {}; }
  Json record() const override { return Json{{"backend", "none"}}; }
};

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

BusPtr openSystemBus(std::error_code& error) {
  sd_bus* bus = nullptr;
  int result = sd_bus_open_system(&bus);
  if (result < 0) {
    error = errnoError(-result);
    return nullptr;
  }
  error.clear();
  return BusPtr(bus);
}

// Calls `method` of the resolver's manager with the link's index and an
// array of `element` (its sd-bus signature): what `append` adds for each of
// the items, which may be nothing. The last sd-bus answer, negative when the
// message could not be made or the call failed.
template <class Items, class Append>
int callWithLinkArray(sd_bus* bus, const char* method, int ifindex, const char* element, const Items& items,
                      Append append) {
  sd_bus_message* message = nullptr;
  int result = sd_bus_message_new_method_call(bus, &message, kResolvedService, kResolvedPath, kResolvedManager, method);
  if (result < 0) return result;
  std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owned(message, &sd_bus_message_unref);
  result = sd_bus_message_append(message, "i", ifindex);
  if (result >= 0) result = sd_bus_message_open_container(message, 'a', element);
  for (const auto& item : items) {
    if (result < 0) break;
    result = append(message, item);
  }
  if (result >= 0) result = sd_bus_message_close_container(message);
  if (result < 0) return result;
  sd_bus_error busError{};  // SD_BUS_ERROR_NULL, which is a C compound literal
  result = sd_bus_call(bus, message, 0, &busError, nullptr);
  sd_bus_error_free(&busError);
  return result;
}

// A DNS server as SetLinkDNS takes it (family, address bytes); one that is no
// IP address adds nothing.
int appendServer(sd_bus_message* message, const std::string& server) {
  unsigned char bytes[16];
  int family = inet_pton(AF_INET, server.c_str(), bytes) == 1    ? AF_INET
               : inet_pton(AF_INET6, server.c_str(), bytes) == 1 ? AF_INET6
                                                                 : 0;
  if (family == 0) return 0;
  int result = sd_bus_message_open_container(message, 'r', "iay");
  if (result >= 0) result = sd_bus_message_append(message, "i", family);
  if (result >= 0) result = sd_bus_message_append_array(message, 'y', bytes, family == AF_INET ? 4 : 16);
  if (result >= 0) result = sd_bus_message_close_container(message);
  return result;
}

// A match domain as a routing domain of the link; "" becomes ".", every name.
int appendDomain(sd_bus_message* message, const std::string& domain) {
  return sd_bus_message_append(message, "(sb)", domain.empty() ? "." : domain.c_str(), 1);
}

std::error_code revertLink(int ifindex) {
  std::error_code error;
  auto bus = openSystemBus(error);
  if (!bus) return error;
  sd_bus_error busError{};  // SD_BUS_ERROR_NULL, which is a C compound literal
  int result = sd_bus_call_method(bus.get(), kResolvedService, kResolvedPath, kResolvedManager, "RevertLink",
                                  &busError, nullptr, "i", ifindex);
  sd_bus_error_free(&busError);
  return result < 0 ? errnoError(-result) : std::error_code();
}

class ResolvedDnsBackend final : public DnsBackend {
 public:
  std::string_view name() const override { return "resolved"; }

  std::error_code apply(const DnsTakeoverRequest& request) override {
    std::error_code error;
    auto bus = openSystemBus(error);
    if (!bus) return error;
    ifindex_ = request.interfaceIndex;

    int result =
        callWithLinkArray(bus.get(), "SetLinkDNS", request.interfaceIndex, "(iay)", request.servers, appendServer);
    if (result < 0) return errnoError(-result);

    // "~." routes every name to this link; a non-empty match domain becomes a
    // routing domain of its own.
    result = callWithLinkArray(bus.get(), "SetLinkDomains", request.interfaceIndex, "(sb)", request.matchDomains,
                               appendDomain);
    if (result < 0) return errnoError(-result);

    // Older resolved versions lack it; the "~." domain alone then does the job.
    sd_bus_error busError{};
    sd_bus_call_method(bus.get(), kResolvedService, kResolvedPath, kResolvedManager, "SetLinkDefaultRoute",
                       &busError, nullptr, "ib", request.interfaceIndex, 1);
    sd_bus_error_free(&busError);
    return {};
  }

  std::error_code restore() override {
    if (ifindex_ <= 0) return {};
    auto error = revertLink(ifindex_);
    ifindex_ = 0;
    return error;
  }

  Json record() const override { return Json{{"backend", "resolved"}, {"ifindex", ifindex_}}; }

 private:
  int ifindex_ = 0;
};

// Takeover failures name the file they concern; the value is the errno.
class ResolvConfErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolv.conf takeover"; }
  std::string message(int value) const override {
    return "cannot rewrite resolv.conf to point DNS at the tunnel: " + std::generic_category().message(value);
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    return std::generic_category().default_error_condition(value);
  }
};

std::error_code takeoverError(std::error_code cause) {
  static const ResolvConfErrorCategory category;
  if (!cause || cause.category() == category) return cause;
  return std::error_code(cause.value(), category);
}

// The whole content of the file `path` leads to (links followed).
std::optional<std::string> readFollowing(const std::filesystem::path& path, std::error_code& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    error = errnoError(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errnoError(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Rewrites the file `path` leads to without replacing it: for a file that
// cannot be replaced, such as one bind-mounted over /etc/resolv.conf (inside
// `ip netns exec` and most containers), where renaming onto it gives EBUSY.
std::error_code rewriteInPlace(const std::filesystem::path& path, std::string_view data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return errnoError(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errnoError(errno);
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::not_supported);
  if (::ftruncate(fd.get(), 0) != 0) return errnoError(errno);
  if (auto error = writeAll(fd.get(), data)) return error;
  if (::fsync(fd.get()) != 0) return errnoError(errno);
  return {};
}

std::string ourResolvConf(const std::vector<std::string>& servers) {
  std::string text = "# Written by vindleproxy-tunnel while the tunnel is up; restored when it stops.\n";
  for (const auto& server : servers) text += "nameserver " + server + "\n";
  return text;
}

// Replaces `path` with a symbolic link to `target` atomically.
std::error_code replaceWithSymlink(const std::filesystem::path& path, const std::string& target) {
  auto temporary = path;
  temporary += ".vindle-restore";
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) return errnoError(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return errnoError(saved);
  }
  return {};
}

// Writes `data` to the file `path` leads to, making it when it is missing
// (a link whose target was deleted keeps leading there).
std::error_code writeFollowing(const std::filesystem::path& path, std::string_view data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return errnoError(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errnoError(errno);
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::not_supported);
  if (::ftruncate(fd.get(), 0) != 0) return errnoError(errno);
  if (auto error = writeAll(fd.get(), data)) return error;
  if (::fsync(fd.get()) != 0) return errnoError(errno);
  return {};
}

// What a restore did: `error` set when the original could not go back (the
// backup must stay then); `finished` when the backup is no longer needed.
struct RestoreOutcome {
  std::error_code error;
  bool finished = false;
};

// Puts `saved` (the backup's text) back at `path`. `inPlace`: the takeover
// rewrote the file `path` leads to rather than replacing `path`; it is
// restored the same way. Lines others added to our file meanwhile (DHCP
// hooks, VPN scripts) are kept after the original's; a file deleted meanwhile
// is written back. Only a file that no longer holds our nameserver lines is
// left alone: someone replaced it, and theirs is newer than the original.
RestoreOutcome restoreResolvConfText(const std::filesystem::path& path, const std::string& saved,
                                     const ResolvConfRecord& record, TunnelLog* log) {
  std::error_code error;
  auto current = record.inPlace ? readFollowing(path, error) : readFileNoFollow(path, error);
  std::string text = saved;
  bool missing = !current && error.value() == ENOENT;
  if (!current && !missing) {
    // A link or something other than a file put there is no longer ours.
    // Any other failure to read it (our nameserver line may still be in it)
    // keeps the backup and root's record for the next try.
    if (error.value() == ELOOP || error.value() == EISDIR || error == std::errc::invalid_argument)
      return {{}, true};
    return {error, false};
  }
  if (missing && record.kind == "absent") return {{}, true};
  if (current && *current != record.written) {
    auto merged = mergedResolvConf(record.kind == "file" || record.inPlace ? std::string_view(saved) : "", *current,
                                   record.written);
    if (!merged) return {{}, true};
    if (record.kind == "symlink" && !record.inPlace) {
      // The original is a link: the lines added to our file cannot go into
      // a file that others manage.
      if (log != nullptr && !merged->empty())
        log->log("Tunnel: " + path.string() + " is a link again; lines added to it while the tunnel was up are gone",
                 TunnelLogLevel::warning);
    } else {
      text = std::move(*merged);
      if (log != nullptr) log->log("Tunnel: " + path.string() + " was edited while the tunnel was up; restored with the lines added to it", TunnelLogLevel::info);
    }
  }
  if (missing && log != nullptr)
    log->log("Tunnel: " + path.string() + " was deleted while the tunnel was up; written back", TunnelLogLevel::info);
  mode_t mode = record.mode & 0755;
  if (record.inPlace) {
    error = missing ? writeFollowing(path, text) : rewriteInPlace(path, text);
  } else if (record.kind == "symlink") {
    error = replaceWithSymlink(path, text);
  } else if (record.kind == "absent") {
    if (text.empty()) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) error = errnoError(errno);
    } else {
      error = writeFileAtomically(path, text, {.mode = 0644, .sync = true});
    }
  } else {
    error = writeFileAtomically(path, text, {.mode = mode, .sync = true});
    // The file may have become unreplaceable since (a bind mount): rewrite it.
    if (error) error = rewriteInPlace(path, text);
  }
  return {error, !error};
}

class ResolvConfDnsBackend final : public DnsBackend {
 public:
  ResolvConfDnsBackend(std::filesystem::path path, std::filesystem::path stateDirectory, TunnelLog* log)
      : path_(std::move(path)), backup_(std::move(stateDirectory) / std::string(kResolvConfBackupName)), log_(log) {}

  std::string_view name() const override { return "resolv.conf"; }

  std::error_code apply(const DnsTakeoverRequest& request) override {
    std::string written = ourResolvConf(request.servers);
    if (active_) {
      // A re-apply writes the same way the first one did.
      auto error = inPlace_ ? rewriteInPlace(path_, written)
                            : writeFileAtomically(path_, written, {.mode = 0644, .sync = true});
      if (error) return takeoverError(error);
      written_ = written;
      return writeOwnRecord();
    }
    // Keep the original: a link's target, a file's content, or its absence.
    std::error_code error;
    struct stat info {};
    std::string saved;
    if (::lstat(path_.c_str(), &info) != 0) {
      if (errno != ENOENT) return takeoverError(errnoError(errno));
      kind_ = "absent";
    } else if (S_ISLNK(info.st_mode)) {
      saved = std::filesystem::read_symlink(path_, error).string();
      if (error) return takeoverError(error);
      kind_ = "symlink";
    } else if (S_ISREG(info.st_mode)) {
      auto content = readFileNoFollow(path_, error);
      if (!content) return takeoverError(error);
      saved = std::move(*content);
      kind_ = "file";
      mode_ = info.st_mode & 07777;
    } else {
      return takeoverError(std::make_error_code(std::errc::not_supported));
    }
    inPlace_ = false;
    if ((error = writeFileAtomically(backup_, saved, {.mode = 0600, .sync = true}))) return error;
    error = writeFileAtomically(path_, written, {.mode = 0644, .sync = true});
    if (error && kind_ != "absent") {
      // The name cannot be replaced (a bind mount gives EBUSY; a read-only
      // /etc with a link into a writable place gives EROFS): rewrite the file
      // it leads to instead, keeping that file's content as the backup.
      std::error_code replaceError = error;
      error.clear();
      if (kind_ == "symlink") {
        auto content = readFollowing(path_, error);
        if (content) error = writeFileAtomically(backup_, *content, {.mode = 0600, .sync = true});
      }
      if (!error) error = rewriteInPlace(path_, written);
      if (!error) {
        inPlace_ = true;
        if (log_ != nullptr)
          log_->log("Tunnel: " + path_.string() + " cannot be replaced (" + replaceError.message() +
                     "); rewritten in place, restored in place at stop",
                 TunnelLogLevel::info);
      }
    }
    if (error) {
      // A failed start leaves nothing behind.
      ::unlink(backup_.c_str());
      return takeoverError(error);
    }
    written_ = written;
    active_ = true;
    if ((error = writeOwnRecord())) {
      // Without its record a crash could not be undone: the takeover is undone now.
      active_ = false;
      (void)restoreResolvConfText(path_, saved, ownRecord(), log_);
      ::unlink(backup_.c_str());
      return takeoverError(error);
    }
    return {};
  }

  std::error_code restore() override {
    if (!active_) return {};
    active_ = false;
    std::error_code error;
    auto saved = readFileNoFollow(backup_, error);
    if (!saved) return error;
    auto outcome = restoreResolvConfText(path_, *saved, ownRecord(), log_);
    if (outcome.finished) {
      ::unlink(backup_.c_str());
      ::unlink(recordPath().c_str());
    }
    return outcome.error;
  }

  // Root's own record of the takeover, beside the backup in a directory only
  // its writer may change: what a later root process restores from after a
  // crash (never from the state file, which the service user may write).
  ResolvConfRecord ownRecord() const { return {kind_, written_, mode_, inPlace_}; }
  std::filesystem::path recordPath() const { return backup_.parent_path() / std::string(kResolvConfRecordName); }
  std::error_code writeOwnRecord() const {
    return writeFileAtomically(recordPath(), resolvConfRecordText(ownRecord()), {.mode = 0600, .sync = true});
  }

  Json record() const override {
    return Json{{"backend", "resolv.conf"}, {"path", path_.string()}, {"backup", backup_.string()},
                {"kind", kind_},            {"written", written_},    {"mode", static_cast<int>(mode_)},
                {"inPlace", inPlace_}};
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path backup_;
  TunnelLog* log_;
  bool active_ = false;
  bool inPlace_ = false;
  std::string kind_ = "file";
  std::string written_;
  mode_t mode_ = 0644;
};

}  // namespace

std::unique_ptr<DnsBackend> makeNullDnsBackend() { return std::make_unique<NullDnsBackend>(); }
std::unique_ptr<DnsBackend> makeResolvedDnsBackend() { return std::make_unique<ResolvedDnsBackend>(); }
std::unique_ptr<DnsBackend> makeResolvConfDnsBackend(std::filesystem::path path, std::filesystem::path stateDirectory,
                                                     TunnelLog* log) {
  return std::make_unique<ResolvConfDnsBackend>(std::move(path), std::move(stateDirectory), log);
}

bool resolvedIsAvailable() {
  std::error_code error;
  auto bus = openSystemBus(error);
  if (!bus) return false;
  sd_bus_error busError{};
  sd_bus_message* reply = nullptr;
  int result = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", &busError, &reply, "s", kResolvedService);
  sd_bus_error_free(&busError);
  int owned = 0;
  if (result >= 0 && reply) sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  return owned != 0;
}

bool resolvConfUsesResolved(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    auto target = std::filesystem::read_symlink(path, error).string();
    if (target.find("/run/systemd/resolve/") != std::string::npos) return true;
  }
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  auto servers = parseResolvConfServers(content.str());
  return std::find(servers.begin(), servers.end(), "127.0.0.53") != servers.end();
}

std::error_code revertResolvedLink(int ifindex, TunnelLog& log) {
  if (ifindex <= 0) return {};
  std::error_code error = revertLink(ifindex);
  // A vanished link is forgotten by resolved on its own.
  if (error && (error.value() == ENXIO || error.value() == ENODEV || error.value() == ENOENT)) error.clear();
  if (error) log.log("Tunnel: could not restore DNS (resolved): " + error.message(), TunnelLogLevel::warning);
  return error;
}

std::error_code restoreResolvConfFromOwnRecord(const std::filesystem::path& path,
                                               const std::filesystem::path& directory, TunnelLog& log) {
  auto refused = [&](const std::string& file, const std::string& why) {
    log.log("Tunnel: " + (directory / file).string() + " " + why + ", ignored", TunnelLogLevel::error);
    return std::error_code();
  };
  OwnRecordFile recordFile = readOwnRecordFile(directory, kResolvConfRecordName);
  if (!recordFile.text) {
    if (!recordFile.reason.empty()) return refused(std::string(kResolvConfRecordName), recordFile.reason);
    return {};
  }
  auto record = parseResolvConfRecord(*recordFile.text);
  if (!record) return refused(std::string(kResolvConfRecordName), "is no takeover record");
  OwnRecordFile backup = readOwnRecordFile(directory, kResolvConfBackupName);
  if (!backup.text) {
    if (!backup.reason.empty()) return refused(std::string(kResolvConfBackupName), backup.reason);
    // Nothing to put back: the restore had finished but for the record.
    ::unlink((directory / std::string(kResolvConfRecordName)).c_str());
    return {};
  }
  log.log("Tunnel: restoring " + path.string() + " from " + directory.string(), TunnelLogLevel::info);
  auto outcome = restoreResolvConfText(path, *backup.text, *record, &log);
  if (outcome.finished) {
    ::unlink((directory / std::string(kResolvConfBackupName)).c_str());
    ::unlink((directory / std::string(kResolvConfRecordName)).c_str());
  }
  if (outcome.error)
    log.log("Tunnel: could not restore DNS (resolv.conf): " + outcome.error.message(), TunnelLogLevel::warning);
  return outcome.error;
}

std::vector<std::string> parseResolvConfServers(std::string_view text) {
  std::vector<std::string> servers;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    if (!(words >> keyword) || keyword != "nameserver" || !(words >> address)) continue;
    unsigned char bytes[16];
    std::string bare = address.substr(0, address.find('%'));
    if (inet_pton(AF_INET, bare.c_str(), bytes) == 1 || inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
      servers.push_back(address);
    }
  }
  return servers;
}

std::vector<std::string> readSystemResolvers(const std::filesystem::path& resolvConfPath) {
  std::error_code error;
  if (resolvConfPath == "/etc/resolv.conf") {
    if (auto upstream = readFileNoFollow(kResolvedUpstream, error)) {
      auto servers = parseResolvConfServers(*upstream);
      if (!servers.empty()) return servers;
    }
  }
  // The path itself may be a link (to resolved's stub file, for example).
  std::ifstream file(resolvConfPath);
  std::stringstream content;
  content << file.rdbuf();
  auto servers = parseResolvConfServers(content.str());
  // The tunnel's own server is never a system resolver.
  std::erase(servers, "198.18.0.2");
  return servers;
}

}  // namespace vindle::tunnel
