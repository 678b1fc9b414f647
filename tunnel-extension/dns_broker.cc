#include "dns_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "control_protocol.h"
#include "support/json.h"
#include "support/unique_fd.h"

namespace vindle::tunnel {

namespace {

constexpr size_t kMaxRecord = kControlMaxMessage;
constexpr int kReplyTimeoutMs = 20000;

std::error_code errnoError(int value) { return std::error_code(value, std::system_category()); }

bool sendRecord(int fd, const Json& message) {
  std::string text = writeJSON(message);
  if (text.size() > kMaxRecord) return false;
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::optional<Json> receiveRecord(int fd, int timeoutMs) {
  pollfd wait{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return std::nullopt;
  std::string buffer(kMaxRecord, '\0');
  ssize_t length;
  do {
    length = ::recv(fd, buffer.data(), buffer.size(), 0);
  } while (length < 0 && errno == EINTR);
  if (length <= 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(length));
  auto parsed = parseJSON(buffer);
  if (!parsed || !parsed->is_object()) return Json::object();
  return parsed;
}

std::vector<std::string> textList(const Json& message, const char* key) {
  std::vector<std::string> list;
  auto it = message.find(key);
  if (it == message.end() || !it->is_array()) return list;
  for (const auto& item : *it)
    if (item.is_string()) list.push_back(item.get<std::string>());
  return list;
}

// The helper's side: each call is one request and its reply.
class BrokeredDnsBackend final : public DnsBackend {
 public:
  explicit BrokeredDnsBackend(std::shared_ptr<UniqueFd> channel) : channel_(std::move(channel)) {
    std::lock_guard lock(mutex_);
    (void)exchangeLocked(Json{{"op", "record"}});
  }

  std::string_view name() const override { return "resolv.conf"; }

  std::error_code apply(const DnsTakeoverRequest& request) override {
    std::lock_guard lock(mutex_);
    return exchangeLocked(Json{{"op", "apply"},
                               {"interfaceName", request.interfaceName},
                               {"interfaceIndex", request.interfaceIndex},
                               {"servers", request.servers},
                               {"matchDomains", request.matchDomains}});
  }

  std::error_code restore() override {
    std::lock_guard lock(mutex_);
    return exchangeLocked(Json{{"op", "restore"}});
  }

  Json record() const override {
    std::lock_guard lock(mutex_);
    return record_;
  }

 private:
  std::error_code exchangeLocked(const Json& request) {
    if (!channel_ || !*channel_) return std::make_error_code(std::errc::not_connected);
    if (!sendRecord(channel_->get(), request)) return errnoError(errno ? errno : EPIPE);
    auto reply = receiveRecord(channel_->get(), kReplyTimeoutMs);
    if (!reply) return std::make_error_code(std::errc::timed_out);
    if (auto it = reply->find("record"); it != reply->end() && it->is_object()) record_ = *it;
    auto code = reply->find("error");
    int value = code != reply->end() && code->is_number_integer() ? code->get<int>() : EPROTO;
    return value == 0 ? std::error_code() : errnoError(value);
  }

  std::shared_ptr<UniqueFd> channel_;
  mutable std::mutex mutex_;
  Json record_ = Json{{"backend", "resolv.conf"}};
};

// Keeps uid 0 but only what writing the resolver file and its backup needs:
// the state directory belongs to the service user by then.
void narrowPrivilegedProcess() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  for (int capability : {CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN}) {
    data[CAP_TO_INDEX(capability)].permitted |= CAP_TO_MASK(capability);
    data[CAP_TO_INDEX(capability)].effective |= CAP_TO_MASK(capability);
  }
  for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
    if (capability == CAP_DAC_OVERRIDE || capability == CAP_FOWNER || capability == CAP_CHOWN) continue;
    (void)::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
  }
  (void)::syscall(SYS_capset, &header, data);
  (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  (void)::prctl(PR_SET_NAME, "vindle-dns", 0, 0, 0);
}

}  // namespace

void serveDnsBroker(int fd, DnsBackend& backend) {
  for (;;) {
    auto request = receiveRecord(fd, -1);
    if (!request) break;  // the helper is gone
    // Every field is read for its kind: a value of another kind is absent,
    // never an exception that would end root's part before it restores.
    auto text = [&](const char* key) {
      auto it = request->find(key);
      return it != request->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string op = text("op");
    std::error_code error;
    if (op == "apply") {
      DnsTakeoverRequest takeover;
      takeover.interfaceName = text("interfaceName");
      auto index = request->find("interfaceIndex");
      if (index != request->end() && index->is_number_integer()) {
        auto value = index->get<std::int64_t>();
        if (value > 0 && value <= std::numeric_limits<int>::max()) takeover.interfaceIndex = static_cast<int>(value);
      }
      // Only address literals reach root's file: nothing the helper sends
      // can add a line of its own.
      for (auto& server : textList(*request, "servers")) {
        unsigned char bytes[16];
        if (inet_pton(AF_INET, server.c_str(), bytes) == 1 || inet_pton(AF_INET6, server.c_str(), bytes) == 1)
          takeover.servers.push_back(std::move(server));
      }
      takeover.matchDomains = textList(*request, "matchDomains");
      error = takeover.servers.empty() ? std::make_error_code(std::errc::invalid_argument) : backend.apply(takeover);
    } else if (op == "restore") {
      error = backend.restore();
    } else if (op != "record") {
      error = std::make_error_code(std::errc::operation_not_supported);
    }
    if (!sendRecord(fd, Json{{"error", error.value()}, {"record", backend.record()}})) break;
  }
  (void)backend.restore();
}

std::filesystem::path brokerBackupDirectory(const std::filesystem::path& stateDirectory) {
  std::filesystem::path directory = stateDirectory;
  if (!directory.has_filename()) directory = directory.parent_path();
  return directory.parent_path() / (directory.filename().string() + "-dns");
}

DnsBroker startResolvConfBroker(const std::filesystem::path& path, const std::filesystem::path& stateDirectory,
                                std::error_code& error) {
  DnsBroker broker;
  // The backup of the original resolv.conf is what root writes back at the
  // end: it lives in a directory of root's own (never in the state
  // directory, which the service user owns), held open so that nothing
  // renamed in its place later is used.
  const auto backupDirectory = brokerBackupDirectory(stateDirectory);
  if (::mkdir(backupDirectory.c_str(), 0700) != 0 && errno != EEXIST) {
    error = errnoError(errno);
    return broker;
  }
  UniqueFd directory(::open(backupDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!directory || ::fstat(directory.get(), &info) != 0) {
    error = errnoError(errno == ELOOP ? ENOTDIR : errno);
    return broker;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    // Left by someone else, or opened up since: not a place for root's backup.
    error = std::make_error_code(std::errc::permission_denied);
    return broker;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = errnoError(errno);
    return broker;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    error = errnoError(errno);
    ::close(pair[0]);
    ::close(pair[1]);
    return broker;
  }
  if (pid == 0) {
    // Nothing of the helper stays open here but the channel.
    // Both move out of the way first: either may already sit at 3 or 4.
    int channel = ::fcntl(pair[1], F_DUPFD, 10);
    int held = ::fcntl(directory.get(), F_DUPFD, 10);
    if (channel < 0 || held < 0 || ::dup2(channel, 3) < 0 || ::dup2(held, 4) < 0) ::_exit(1);
    ::close_range(5, ~0U, 0);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 0);
    // A service stop signals every process of the helper at once: this one
    // stays until the helper has asked it to restore and closed its end.
    for (int stopSignal : {SIGTERM, SIGINT, SIGHUP}) ::signal(stopSignal, SIG_IGN);
    narrowPrivilegedProcess();
    auto backend = makeResolvConfDnsBackend(path, "/proc/self/fd/4/.");
    serveDnsBroker(3, *backend);
    ::_exit(0);
  }
  ::close(pair[1]);
  auto channel = std::make_shared<UniqueFd>(pair[0]);
  broker.pid = pid;
  broker.factory = [channel] { return std::unique_ptr<DnsBackend>(new BrokeredDnsBackend(channel)); };
  error.clear();
  return broker;
}

}  // namespace vindle::tunnel
