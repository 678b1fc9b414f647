#include "scripting/script_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "net/address_policy.h"
#include "net/subscription_networking.h"
#include "scripting/script_fetch_words.h"
#include "scripting/script_store.h"
#include "storage/settings_store.h"
#include "support/base64.h"
#include "support/serial_queue.h"
#include "support/unique_fd.h"

namespace vindle::scripting {

namespace {

constexpr std::size_t kMaxScriptBytes = 8u << 20;
constexpr std::size_t kMaxHTTPBodyBytes = 4u << 20;
constexpr double kMaxHTTPSeconds = 30;
constexpr int kMaxTransfers = 16;

// The script's text: no symbolic link at the last step, a regular file,
// under one of `roots` when there are any.
std::optional<std::string> readScript(const std::string& path, const std::vector<std::filesystem::path>& roots) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  if (!roots.empty()) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    if (ec || canonical.string() != std::filesystem::path(path).lexically_normal().string()) return std::nullopt;
    bool inside = false;
    for (const auto& root : roots) {
      auto base = std::filesystem::weakly_canonical(root, ec);
      if (ec) continue;
      auto rel = canonical.lexically_relative(base);
      if (!rel.empty() && *rel.begin() != ".." && rel.is_relative()) inside = true;
    }
    if (!inside) return std::nullopt;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxScriptBytes)
    return std::nullopt;
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxScriptBytes) return std::nullopt;
  }
  return text;
}

}  // namespace

struct ScriptHost::Impl : std::enable_shared_from_this<Impl> {
  struct Worker {
    pid_t pid = 0;
    UniqueFd fd;
    std::mutex writeLock;
    std::atomic<bool> killed{false};
    std::promise<void> readerDone;  // set when its reader has reaped it
    std::map<std::uint64_t, std::uint64_t> legacyLoaded;  // context -> script version it holds

    bool send(const Json& frame) {
      std::lock_guard lock(writeLock);
      return fd && writeFrame(fd.get(), frame);
    }
  };
  struct Pending {
    // The worker's "done" frame, or null when the worker ended first (then
    // `timedOut` says whether the watchdog stopped it).
    std::function<void(const Json* done, bool timedOut)> completion;
    std::string script;  // the script's name, for its notifications
    std::string path;    // its file, for the powers it may use
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<Worker> worker;
    std::uint64_t epoch = 0;
  };

  ScriptHostOptions options;
  SerialQueue strand{"com.tassowe.vindleproxy.scripthost"};
  mutable std::mutex mutex;
  std::shared_ptr<Worker> worker;  // current one
  std::map<std::uint64_t, Pending> pending;
  std::uint64_t nextRun = 1;
  std::uint64_t epoch = 1;  // raised by dropPendingOutcomes
  bool watchdogArmed = false;
  bool stopping = false;
  std::atomic<int> transfers{0};
  // Transfers run on threads of their own; the host waits for them when it
  // stops, since they use `options.network`.
  std::mutex transferLock;
  std::condition_variable transfersDone;
  struct LegacyContext {
    std::string script;
    std::uint64_t version = 1;
  };
  std::map<std::uint64_t, LegacyContext> legacy;
  std::uint64_t nextLegacy = 1;
  std::vector<std::thread> reapers;
  NotificationLimiter notifications;  // mutex held

  void log(std::string_view line, std::string_view level = "INFO") {
    if (options.log) options.log(line, level);
  }

  // ---- Worker lifetime ------------------------------------------------------

  std::shared_ptr<Worker> spawn() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    UniqueFd mine(pair[0]), theirs(pair[1]);
    std::string path = options.workerPath.string();
    std::vector<std::string> args{path, "--fd", "3"};
    if (::geteuid() == 0) {
      if (!options.uid || !options.gid || *options.uid == 0) {
        log("ScriptHost: no unprivileged identity for the script worker", "ERROR");
        return nullptr;
      }
      args.insert(args.end(), {"--uid", std::to_string(*options.uid), "--gid", std::to_string(*options.gid)});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (theirs.get() == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else if (::dup2(theirs.get(), 3) < 0) {
        ::_exit(127);
      }
      ::syscall(SYS_close_range, 4u, ~0u, 0u);
      ::execve(argv[0], argv.data(), envp);
      ::_exit(127);
    }
    theirs.reset();
    auto w = std::make_shared<Worker>();
    w->pid = pid;
    w->fd = std::move(mine);
    // The worker says "ready" once it is locked in.
    FrameReader reader;
    Json hello;
    pollfd p{w->fd.get(), POLLIN, 0};
    bool ready = ::poll(&p, 1, 10000) > 0 && readFrame(w->fd.get(), reader, hello) && hello.value("t", "") == "ready";
    if (!ready) {
      log("ScriptHost: the script worker did not start", "ERROR");
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return nullptr;
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    std::thread([weak, w, reader = std::move(reader)]() mutable { readLoop(weak, w, std::move(reader)); }).detach();
    return w;
  }

  static void readLoop(std::weak_ptr<Impl> weak, std::shared_ptr<Worker> w, FrameReader reader) {
    Json frame;
    while (readFrame(w->fd.get(), reader, frame)) {
      auto self = weak.lock();
      if (!self) break;
      self->handleFrame(w, frame);
    }
    if (auto self = weak.lock()) self->workerEnded(w);
    ::waitpid(w->pid, nullptr, 0);
    w->readerDone.set_value();
  }

  void workerEnded(const std::shared_ptr<Worker>& w) {
    std::vector<std::function<void(const Json*, bool)>> orphans;
    {
      std::lock_guard lock(mutex);
      if (worker == w) worker.reset();
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.worker == w) {
          if (it->second.epoch == epoch) orphans.push_back(std::move(it->second.completion));
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!stopping) {
      log(std::string("ScriptHost: script worker ") + std::to_string(w->pid) +
              (w->killed ? " stopped by the watchdog" : " ended") + "; " + std::to_string(orphans.size()) +
              " run(s) pass through",
          w->killed ? "ERROR" : "INFO");
    }
    // Runs the watchdog ended had outlived their time-out.
    const bool timedOut = w->killed && !stopping;
    for (auto& c : orphans) {
      strand.post([c = std::move(c), timedOut] { c(nullptr, timedOut); });
    }
  }

  void armWatchdog() {
    if (watchdogArmed || stopping) return;
    watchdogArmed = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    strand.postAfter(std::chrono::milliseconds(100), [weak] {
      if (auto self = weak.lock()) self->watchdog();
    });
  }

  void watchdog() {
    std::vector<std::shared_ptr<Worker>> stuck;
    {
      std::lock_guard lock(mutex);
      watchdogArmed = false;
      auto now = std::chrono::steady_clock::now();
      for (auto& [id, p] : pending) {
        if (p.deadline <= now && !p.worker->killed.exchange(true)) stuck.push_back(p.worker);
      }
      if (!pending.empty()) armWatchdog();
    }
    for (auto& w : stuck) ::kill(w->pid, SIGKILL);
  }

  // ---- Frames from the worker ---------------------------------------------------

  void handleFrame(const std::shared_ptr<Worker>& w, const Json& frame) {
    const std::string type = frame.value("t", "");
    if (type == "done") {
      std::function<void(const Json*, bool)> completion;
      {
        std::lock_guard lock(mutex);
        auto it = pending.find(frame.value("run", std::uint64_t(0)));
        if (it == pending.end() || it->second.worker != w) return;
        if (it->second.epoch == epoch) completion = std::move(it->second.completion);
        pending.erase(it);
      }
      if (completion) strand.post([completion = std::move(completion), frame] { completion(&frame, false); });
    } else if (type == "log") {
      log(frame.value("line", ""), frame.value("level", "") == "ERROR" ? "ERROR" : "INFO");
    } else if (type == "call") {
      w->send({{"t", "reply"}, {"call", frame.value("call", std::uint64_t(0))}, {"result", answerCall(w, frame)}});
    } else if (type == "req") {
      startRequest(w, frame);
    }
  }

  // The script of a run on `w` (name and file), as the host knows it; empty
  // for a run it does not know (an interception server's context).
  std::pair<std::string, std::string> scriptOf(const std::shared_ptr<Worker>& w, const Json& frame) {
    std::lock_guard lock(mutex);
    auto it = frame.find("run");
    auto run = it != frame.end() && it->is_number_unsigned() ? pending.find(it->get<std::uint64_t>()) : pending.end();
    if (run == pending.end() || run->second.worker != w) return {};
    return {run->second.script, run->second.path};
  }

  bool storeWrite(const std::shared_ptr<Worker>& w, const Json& frame, std::optional<std::string> value,
                  std::optional<std::string> key) {
    using Result = ScriptPersistentStore::WriteResult;
    if (!options.store) return false;
    auto [name, path] = scriptOf(w, frame);
    Result result = options.store->write(path, value, key);
    using Store = ScriptPersistentStore;
    auto limit = [](std::size_t bytes, std::size_t entries) {
      return std::to_string(bytes >> 20) + " MiB or " + std::to_string(entries) + " entries";
    };
    std::string why;
    switch (result) {
      case Result::written:
        return true;
      case Result::badKey:
        return false;
      case Result::entryTooLarge:
        why = "the entry would pass " + std::to_string(Store::kMaxEntryBytes >> 20) + " MiB";
        break;
      case Result::scriptFull:
        why = "this script's entries would pass " + limit(Store::kMaxScriptBytes, Store::kMaxScriptEntries);
        break;
      case Result::storeFull:
        why = "the scripts' store would pass " + limit(Store::kMaxTotalBytes, Store::kMaxEntries);
        break;
      case Result::notWritten:
        why = "the settings file could not be written";
        break;
    }
    log("[script:" + (name.empty() ? std::string("?") : name) + "] $store.write refused: " + why, "ERROR");
    return false;
  }

  Json answerCall(const std::shared_ptr<Worker>& w, const Json& frame) {
    const std::string op = frame.value("op", "");
    auto optionalText = [&](const char* key) -> std::optional<std::string> {
      auto it = frame.find(key);
      if (it == frame.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    ScriptPersistentStore* store = options.store;
    if (op == "store.write") return storeWrite(w, frame, optionalText("value"), optionalText("key"));
    if (op == "store.read") {
      auto value = store ? store->read(optionalText("key")) : std::nullopt;
      return value ? Json(*value) : Json();
    }
    if (op == "store.all") {
      Json out = Json::object();
      if (store) {
        for (const auto& [k, v] : store->all()) out[k] = v;
      }
      return out;
    }
    if (op == "store.clear") {
      if (store && !store->clear()) {
        auto [name, path] = scriptOf(w, frame);
        log("[script:" + (name.empty() ? std::string("?") : name) +
                "] $store.clear not stored: the settings file could not be written",
            "ERROR");
      }
      return nullptr;
    }
    if (op == "notify") {
      notify(frame);
      return nullptr;
    }
    if (op == "geoip" || op == "ipasn" || op == "ipaso") {
      if (options.lookup) return options.lookup(op, frame.value("ip", ""));
      return op == "ipasn" ? Json(0) : Json("");
    }
    return nullptr;
  }

  void notify(const Json& frame) {
    if (!options.notify) return;
    auto text = [&](const char* key) {
      auto it = frame.find(key);
      return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    ScriptNotification notification{{}, text("title"), text("subtitle"), text("body")};
    bool admitted = false;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(frame.value("run", std::uint64_t(0)));
      // A run that has ended (a callback after $done) shows nothing.
      if (it == pending.end()) return;
      notification.script = it->second.script;
      auto now = options.now ? options.now() : std::chrono::steady_clock::now();
      admitted = notifications.admit(notification.script, now);
    }
    if (!admitted) {
      log("ScriptHost: a notification of " + notification.script + " was not shown (at most one a second)");
      return;
    }
    options.notify(notification);
  }

  void startRequest(const std::shared_ptr<Worker>& w, const Json& frame) {
    const std::uint64_t call = frame.value("call", std::uint64_t(0));
    std::weak_ptr<Worker> target = w;
    auto answer = [target, call](Json reply) {
      reply["t"] = "answer";
      reply["call"] = call;
      if (auto live = target.lock()) live->send(reply);
    };
    if (frame.value("op", "") == "httpAPI") {
      if (!options.httpAPI) {
        answer({{"reply", {{"error", "not available"}}}});
        return;
      }
      // Which script asks is the host's to say, never the worker's.
      Json request = frame;
      request.erase("scriptPath");
      {
        std::lock_guard lock(mutex);
        auto it = frame.find("run");
        auto run = it != frame.end() && it->is_number_unsigned() ? pending.find(it->get<std::uint64_t>()) : pending.end();
        if (run == pending.end() || run->second.worker != w) {
          answer({{"reply", {{"error", "not available"}}}});
          return;
        }
        request["scriptPath"] = run->second.path;
      }
      options.httpAPI(request, [answer](Json reply) { answer({{"reply", std::move(reply)}}); });
      return;
    }
    if (!options.network) {
      answer({{"error", "networking is not available"}});
      return;
    }
    if (transfers.fetch_add(1) >= kMaxTransfers) {
      transfers.fetch_sub(1);
      answer({{"error", "too many requests"}});
      return;
    }
    net::FetchRequest request;
    request.method = frame.value("method", "GET");
    request.url = frame.value("url", "");
    request.body = frame.value("body", "");
    request.maxBodyBytes = kMaxHTTPBodyBytes;
    if (!options.allowLocalTargets || !options.allowLocalTargets()) {
      request.admitAddress = net::isPublicAddress;
      if (options.resolveOutside) {
        request.admitName = [resolve = options.resolveOutside](const std::string& name) {
          auto addresses = resolve(name);
          return !addresses.empty() && std::all_of(addresses.begin(), addresses.end(), net::isPublicAddressText);
        };
      }
    }
    double seconds = std::clamp(frame.value("timeout", 5.0), 0.1, kMaxHTTPSeconds);
    request.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    if (auto h = frame.find("headers"); h != frame.end() && h->is_object()) {
      for (const auto& [name, value] : h->items()) {
        if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
      }
    }
    std::thread([self = shared_from_this(), request = std::move(request), answer]() {
      Json reply;
      if (request.method == "PATCH" || request.method == "OPTIONS") {
        reply = {{"error", "The method " + request.method + " is not supported."}};
      } else {
        net::FetchResult result = self->options.network->data(request);
        if (!result.response) {
          reply = {{"error", scriptFetchErrorText(result.error.value_or(net::FetchError{}))}};
        } else {
          Json headers = Json::object();
          for (const auto& [name, value] : result.response->headers) headers[name] = value;
          reply = {{"status", result.response->status},
                   {"headers", headers},
                   {"body64", base64Encode(result.response->body)}};
        }
      }
      answer(std::move(reply));
      {
        std::lock_guard lock(self->transferLock);
        self->transfers.fetch_sub(1);
      }
      self->transfersDone.notify_all();
    }).detach();
  }

  // ---- Runs -----------------------------------------------------------------

  // Registers a run on the current worker, started when none runs; that
  // worker, or none after the completion has been posted as a failure.
  std::shared_ptr<Worker> begin(std::string name, std::string path, double seconds,
                                std::function<void(const Json*, bool)> completion,
                                std::uint64_t& id, std::uint64_t& runEpoch) {
    std::shared_ptr<Worker> w;
    {
      std::lock_guard lock(mutex);
      if (!worker && !stopping) worker = spawn();
      w = worker;
      if (w) {
        id = nextRun++;
        runEpoch = epoch;
        pending[id] = {std::move(completion),
                       std::move(name),
                       std::move(path),
                       std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds)) +
                           options.watchdogGrace,
                       w, epoch};
        armWatchdog();
      }
    }
    if (!w) strand.post([completion = std::move(completion)] { completion(nullptr, false); });
    return w;
  }

  void send(const std::shared_ptr<Worker>& w, const Json& frame) {
    if (!w->send(frame)) {
      // The worker is gone; its reader ends the run as a passthrough.
      ::kill(w->pid, SIGKILL);
    }
  }

  void run(const ScriptItemConfig& item, ScriptKind kind, const ScriptMessageData& message,
           std::function<void(ScriptOutcome)> completion) {
    auto text = readScript(item.scriptPath, options.scriptRoots);
    if (!text) {
      log("ScriptHost: cannot read script at " + item.scriptPath, "ERROR");
      strand.post([completion = std::move(completion)] { completion(ScriptOutcome::passthrough()); });
      return;
    }
    double timeout = std::isnan(item.timeout) ? 0.1 : std::clamp(item.timeout, 0.1, 86400.0);
    auto finish = [completion = std::move(completion)](const Json* done, bool timedOut) {
      // A dead worker's runs, and a garbled outcome, pass through.
      auto it = done ? done->find("outcome") : Json::const_iterator();
      auto outcome = done && it != done->end() ? outcomeFromJSON(*it) : std::nullopt;
      ScriptOutcome o = outcome.value_or(ScriptOutcome::passthrough());
      if (!done) o.timedOut = timedOut;
      completion(o);
    };
    std::uint64_t id = 0, runEpoch = 0;
    auto w = begin(item.name.empty() ? std::filesystem::path(item.scriptPath).filename().string() : item.name,
                   item.scriptPath, timeout, std::move(finish), id, runEpoch);
    if (!w) return;
    send(w, {{"t", "run"},
             {"run", id},
             {"gen", runEpoch},
             {"kind", kindName(kind)},
             {"config", toJSON(item)},
             {"message", toJSON(message)},
             {"script", *text},
             {"environment", options.environment}});
  }

  void runLegacy(std::uint64_t context, bool response, Json view, std::chrono::milliseconds timeout,
                 std::function<void(std::optional<Json>)> completion) {
    auto finish = [completion = std::move(completion)](const Json* done, bool) {
      auto it = done ? done->find("legacy") : Json::const_iterator();
      if (done && it != done->end() && it->is_object()) {
        completion(*it);
      } else {
        completion(std::nullopt);
      }
    };
    const double seconds = std::clamp(std::chrono::duration<double>(timeout).count(), 0.1, 86400.0);
    std::uint64_t id = 0, runEpoch = 0;
    auto w = begin({}, {}, seconds, std::move(finish), id, runEpoch);
    if (!w) return;
    Json frame = {{"t", "legacy"},    {"run", id},   {"gen", runEpoch},
                  {"context", context}, {"kind", response ? "response" : "request"}, {"view", std::move(view)}};
    {
      // The script goes with the context's first message on each worker, and
      // again after it changes.
      std::lock_guard lock(mutex);
      auto c = legacy.find(context);
      if (c != legacy.end()) {
        auto& held = w->legacyLoaded[context];
        if (held != c->second.version) {
          frame["script"] = c->second.script;
          held = c->second.version;
        }
      }
    }
    send(w, frame);
  }

  void closeLegacy(std::uint64_t context) {
    std::shared_ptr<Worker> w;
    {
      std::lock_guard lock(mutex);
      legacy.erase(context);
      if (worker && worker->legacyLoaded.erase(context)) w = worker;
    }
    if (w) w->send({{"t", "legacy.close"}, {"context", context}});
  }

  void stop() {
    std::shared_ptr<Worker> w;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      w = worker;
    }
    if (w) {
      w->killed = true;
      ::shutdown(w->fd.get(), SHUT_RDWR);
      ::kill(w->pid, SIGKILL);
    }
    if (w) w->readerDone.get_future().wait_for(std::chrono::seconds(10));
    {
      std::unique_lock lock(transferLock);
      transfersDone.wait_for(lock, std::chrono::duration<double>(kMaxHTTPSeconds + 5), [&] { return transfers == 0; });
    }
    strand.drain();
  }
};

bool NotificationLimiter::admit(const std::string& script, Clock::time_point now) {
  // Entries older than the interval decide nothing: forget them before the
  // map grows with many scripts' names.
  if (last_.size() >= 256) std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= interval_; });
  auto it = last_.find(script);
  if (it != last_.end() && now - it->second < interval_) return false;
  last_[script] = now;
  return true;
}

ScriptHost::ScriptHost(ScriptHostOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.workerPath.empty()) impl_->options.workerPath = defaultWorkerPath();
  if (!impl_->options.uid && ::geteuid() == 0) {
    // Started by root: the user who asked through sudo, else nobody.
    const char* sudoUid = std::getenv("SUDO_UID");
    const char* sudoGid = std::getenv("SUDO_GID");
    if (sudoUid && sudoGid && std::atol(sudoUid) > 0) {
      impl_->options.uid = static_cast<uid_t>(std::atol(sudoUid));
      impl_->options.gid = static_cast<gid_t>(std::atol(sudoGid));
    } else if (const passwd* nobody = ::getpwnam("nobody")) {
      impl_->options.uid = nobody->pw_uid;
      impl_->options.gid = nobody->pw_gid;
    }
  }
}

ScriptHost::~ScriptHost() { impl_->stop(); }

void ScriptHost::run(const ScriptItemConfig& item, ScriptKind kind, const ScriptMessageData& message,
                     std::function<void(ScriptOutcome)> completion) {
  impl_->run(item, kind, message, std::move(completion));
}

void ScriptHost::dropPendingOutcomes() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->epoch;
}

pid_t ScriptHost::workerPid() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->worker ? impl_->worker->pid : 0;
}

bool ScriptHost::startWorker() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->worker) impl_->worker = impl_->spawn();
  return impl_->worker != nullptr;
}

std::uint64_t ScriptHost::openLegacyContext(std::string script) {
  std::lock_guard lock(impl_->mutex);
  const std::uint64_t id = impl_->nextLegacy++;
  impl_->legacy[id].script = std::move(script);
  return id;
}

void ScriptHost::loadLegacyScript(std::uint64_t context, std::string script) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->legacy.find(context);
  if (it == impl_->legacy.end()) return;
  it->second.script = std::move(script);
  ++it->second.version;
}

void ScriptHost::closeLegacyContext(std::uint64_t context) { impl_->closeLegacy(context); }

void ScriptHost::runLegacy(std::uint64_t context, bool response, Json view, std::chrono::milliseconds timeout,
                           std::function<void(std::optional<Json>)> completion) {
  impl_->runLegacy(context, response, std::move(view), timeout, std::move(completion));
}

std::filesystem::path ScriptHost::defaultWorkerPath() {
  if (const char* path = std::getenv("VINDLE_PROXY_SCRIPTD"); path && *path) return path;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "vindleproxy-scriptd";
    if (std::filesystem::exists(beside, ec)) return beside;
    // An installed vindleproxy in <prefix>/bin finds it in <prefix>/libexec.
    auto installed = self.parent_path().parent_path() / "libexec" / "vindleproxy" / "vindleproxy-scriptd";
    if (std::filesystem::exists(installed, ec)) return installed;
  }
  return "/usr/libexec/vindleproxy/vindleproxy-scriptd";
}

bool allowLocalTargetsSetting(const storage::AppGroupStore& store) {
  const auto* info = storage::AppGroupStore::settingKey("script_allow_local_targets");
  if (!info) return false;
  // Strictly the stored value true: a text "true" does not count.
  const auto value = store.settingValue(*info);
  return value.is_boolean() && value.get<bool>();
}

}  // namespace vindle::scripting
