#include "storage/icloud_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "storage/app_logger.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/stoppable_wait.h"

namespace vindle::storage {

namespace fs = std::filesystem;

namespace {

constexpr Logger kLogger = coreLogger("ICloudStore");
constexpr DateStrategy kDates = DateStrategy::referenceSeconds;

// Upper bound accepted from a snapshot's seal parameters, so a planted file
// cannot make a pull allocate without limit.
constexpr size_t kMaxMemLimit = crypto_pwhash_MEMLIMIT_MODERATE;
constexpr std::uint64_t kMaxOpsLimit = crypto_pwhash_OPSLIMIT_MODERATE;

// Runs a sync the store starts on its own: a failure is logged as "`what`
// failed: ..." and goes no further.
template <class Sync>
void runLoggingFailure(std::string_view what, Sync sync) {
  try {
    sync();
  } catch (const std::exception& e) {
    kLogger.error(std::string(what) + " failed: " + e.what());
  }
}

}  // namespace

ICloudStore::SealCost ICloudStore::interactiveSealCost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

ICloudStore& ICloudStore::shared() {
  static SerialQueue* queue = new SerialQueue(std::string(queue_label::iCloud));
  static ICloudStore* instance = new ICloudStore(AppGroupStore::shared(), ServerRepository::shared(),
                                                 ConfigRepository::shared(), KeychainStore::shared(), *queue, *queue);
  return *instance;
}

ICloudStore::ICloudStore(AppGroupStore& store, ServerRepository& servers, ConfigRepository& configs,
                         KeychainStore& credentials, Executor& queue, Executor& notifyExecutor, const Clock& clock)
    : store_(store),
      servers_(servers),
      configs_(configs),
      credentials_(credentials),
      queue_(queue),
      notifyExecutor_(notifyExecutor),
      clock_(clock),
      defaults_(store.defaults()),
      pendingPush_(std::make_unique<Timer>(queue)),
      sealCost_(interactiveSealCost()),
      self_(std::make_shared<ICloudStore*>(this)) {
  if (sodium_init() < 0) kLogger.error("libsodium could not be initialised");
  servers_.setPushRequester([this] { schedulePush(); });
  configs_.setPushRequester([this] { schedulePush(); });
}

ICloudStore::~ICloudStore() {
  servers_.setPushRequester(nullptr);
  configs_.setPushRequester(nullptr);
  stopWatching();
  self_.reset();
  pendingPush_.reset();
}

// -- settings ------------------------------------------------------------------------

bool ICloudStore::isSyncEnabled() const {
  if (!defaults_) return false;
  auto v = defaults_->object(std::string(kSyncEnabledKey));
  return v && v->get<bool>() && *v->get<bool>();
}

bool ICloudStore::setSyncEnabled(bool enabled) {
  if (!defaults_ || !defaults_->set(std::string(kSyncEnabledKey), PlistValue(enabled))) return false;
  if (enabled) initialPull();
  return true;
}

std::optional<Date> ICloudStore::lastSync() const {
  if (!defaults_) return std::nullopt;
  auto v = defaults_->object(std::string(kLastSyncKey));
  if (!v) return std::nullopt;
  double seconds = 0;
  if (auto d = v->get<double>()) seconds = *d;
  if (auto i = v->get<std::int64_t>()) seconds = static_cast<double>(*i);
  if (!(seconds > 0)) return std::nullopt;
  return Date::fromUnixSeconds(seconds);
}

bool ICloudStore::setLastSync(std::optional<Date> date) {
  if (!defaults_) return false;
  const bool written = date ? defaults_->set(std::string(kLastSyncKey), PlistValue(date->unixSeconds()))
                            : defaults_->set(std::string(kLastSyncKey), PlistValue(std::int64_t{0}));
  if (!written) kLogger.error("The time of the last sync could not be written to the settings suite");
  return written;
}

std::optional<fs::path> ICloudStore::syncFolder() const {
  if (!defaults_) return std::nullopt;
  auto v = defaults_->object(std::string(kSyncFolderKey));
  if (!v || !v->get<std::string>() || v->get<std::string>()->empty()) return std::nullopt;
  return fs::path(*v->get<std::string>());
}

bool ICloudStore::setSyncFolder(std::optional<fs::path> folder) {
  if (!defaults_) return false;
  const bool written = folder ? defaults_->set(std::string(kSyncFolderKey), PlistValue(folder->string()))
                              : defaults_->remove(std::string(kSyncFolderKey));
  if (!written) return false;
  bool watching;
  {
    std::lock_guard guard(watchLock_);
    watching = watcher_.joinable();
  }
  if (watching) {
    stopWatching();
    startWatching();
  }
  return true;
}

bool ICloudStore::isAvailable() const {
  auto folder = syncFolder();
  if (!folder) return false;
  std::error_code error;
  return fs::is_directory(*folder, error) && ::access(folder->c_str(), W_OK | X_OK) == 0;
}

bool ICloudStore::setSyncPassphrase(std::optional<std::string> passphrase) {
  if (passphrase && !passphrase->empty()) return credentials_.setData(*passphrase, kPassphraseItem);
  return credentials_.removeData(kPassphraseItem);
}

std::optional<std::string> ICloudStore::passphrase() {
  auto p = credentials_.data(kPassphraseItem);
  if (!p || p->empty()) return std::nullopt;
  return p;
}

std::optional<std::string> ICloudStore::sealKey(const std::string& phrase, const std::string& salt, SealCost cost) {
  std::lock_guard guard(keyLock_);
  if (!cachedKey_.empty() && cachedPassphrase_ == phrase && cachedSalt_ == salt && cachedCost_.opslimit == cost.opslimit &&
      cachedCost_.memlimit == cost.memlimit) {
    return cachedKey_;
  }
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  if (crypto_pwhash(reinterpret_cast<unsigned char*>(key.data()), key.size(), phrase.data(), phrase.size(),
                    reinterpret_cast<const unsigned char*>(salt.data()), cost.opslimit, cost.memlimit,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  cachedPassphrase_ = phrase;
  cachedSalt_ = salt;
  cachedCost_ = cost;
  cachedKey_ = key;
  return key;
}

// -- the folder's keys ------------------------------------------------------------------

std::optional<std::string> ICloudStore::readKey(std::string_view key) const {
  auto folder = syncFolder();
  if (!folder) return std::nullopt;
  std::error_code error;
  return readFileNoFollow(*folder / std::string(key), error);
}

void ICloudStore::writeKey(std::string_view key, std::string_view bytes) {
  auto folder = syncFolder();
  if (!folder || !isAvailable()) throw Error(2, "No writable sync folder is set.");
  {
    std::lock_guard guard(writtenLock_);
    lastWritten_ = std::string(bytes);
  }
  if (auto error = writeFileAtomically(*folder / std::string(key), bytes, {.mode = 0600, .sync = true})) {
    throw Error(2, "Cannot write to the sync folder: " + error.message());
  }
}

void ICloudStore::removeKey(std::string_view key) {
  auto folder = syncFolder();
  if (!folder) return;
  std::error_code ignored;
  fs::remove(*folder / std::string(key), ignored);
}

// -- snapshot coding ---------------------------------------------------------------------

std::string ICloudStore::encodeSnapshot(const CloudSnapshot& snapshot) {
  auto phrase = passphrase();
  std::optional<std::string> key;
  std::string salt;
  if (phrase) {
    {
      std::lock_guard guard(keyLock_);
      if (cachedPassphrase_ == *phrase && cachedCost_.opslimit == sealCost_.opslimit &&
          cachedCost_.memlimit == sealCost_.memlimit)
        salt = cachedSalt_;
    }
    if (salt.empty()) {
      salt.resize(crypto_pwhash_SALTBYTES);
      randombytes_buf(salt.data(), salt.size());
    }
    key = sealKey(*phrase, salt, sealCost_);
  }

  KeyedWriter w(kDates);
  w.put("configs", snapshot.configs);
  w.putIfPresent("activeConfigId", snapshot.activeConfigId);
  w.putIfPresent("defaultConfigId", snapshot.defaultConfigId);
  Json servers = Json::array();
  for (const auto& s : snapshot.servers) {
    ProxyServer copy = s;
    copy.password.reset();
    Json j = copy.toJSON(kDates);
    if (key && s.password) {
      std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + s.password->size(), '\0');
      auto* out = reinterpret_cast<unsigned char*>(box.data());
      randombytes_buf(out, crypto_secretbox_NONCEBYTES);
      crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                            reinterpret_cast<const unsigned char*>(s.password->data()), s.password->size(), out,
                            reinterpret_cast<const unsigned char*>(key->data()));
      j["sealedPassword"] = base64Encode(box);
    }
    servers.push_back(std::move(j));
  }
  w.putJSON("servers", std::move(servers));
  w.put("subscriptions", snapshot.subscriptions);
  w.putIfPresent("defaultServerId", snapshot.defaultServerId);
  w.put("updatedAt", snapshot.updatedAt);
  if (key) {
    w.putJSON("passwordSeal", Json{{"salt", base64Encode(salt)},
                                   {"opslimit", sealCost_.opslimit},
                                   {"memlimit", static_cast<std::uint64_t>(sealCost_.memlimit)}});
  }
  return writeJSON(w.take(), JSONStyle{});
}

ICloudStore::CloudSnapshot ICloudStore::decodeSnapshot(std::string_view bytes) {
  auto read = readSyncSnapshotRecord(bytes);
  if (auto* reason = std::get_if<ReadError>(&read)) throw Error(*reason);
  auto& record = std::get<SyncSnapshotRecord>(read);
  CloudSnapshot s = std::move(record.snapshot);
  auto phrase = passphrase();
  if (!record.seal || !phrase) return s;
  auto key = sealKey(*phrase, record.seal->salt, record.seal->cost);
  if (!key) return s;
  for (size_t i = 0; i < s.servers.size() && i < record.sealedPasswords.size(); ++i) {
    const auto& box = record.sealedPasswords[i];
    if (!box) continue;
    std::string plain(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(box->data());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                   box->size() - crypto_secretbox_NONCEBYTES, in,
                                   reinterpret_cast<const unsigned char*>(key->data())) == 0) {
      s.servers[i].password = std::move(plain);
    }
  }
  return s;
}

namespace {

// The seal a snapshot names, when its salt and cost are ones a pull uses.
std::optional<SyncSnapshotRecord::Seal> usableSeal(const Json& seal) {
  if (!seal.is_object()) return std::nullopt;
  auto salt = seal.find("salt");
  auto ops = seal.find("opslimit");
  auto mem = seal.find("memlimit");
  if (salt == seal.end() || !salt->is_string() || ops == seal.end() || !ops->is_number_unsigned() ||
      mem == seal.end() || !mem->is_number_unsigned()) {
    return std::nullopt;
  }
  auto decoded = base64Decode(salt->get<std::string>());
  if (!decoded || decoded->size() != crypto_pwhash_SALTBYTES) return std::nullopt;
  ICloudStore::SealCost cost{ops->get<std::uint64_t>(), mem->get<size_t>()};
  if (cost.opslimit < crypto_pwhash_OPSLIMIT_MIN || cost.opslimit > kMaxOpsLimit ||
      cost.memlimit < crypto_pwhash_MEMLIMIT_MIN || cost.memlimit > kMaxMemLimit) {
    return std::nullopt;
  }
  return SyncSnapshotRecord::Seal{std::move(*decoded), cost};
}

}  // namespace

std::string ICloudStore::WriteError::logLine() const {
  switch (kind) {
    case Kind::servers: return "sync snapshot not applied: the server list was not written";
    case Kind::subscriptions: return "sync snapshot not applied: the subscription list was not written";
    case Kind::configurationEntry: return "sync snapshot not applied: a configuration entry was not written";
    case Kind::defaultServer: return "sync snapshot not applied: the default server was not written";
    case Kind::configurationChoice:
      return "sync snapshot not applied: the active or default configuration was not written";
  }
  return "sync snapshot not applied";
}

std::string ICloudStore::ReadError::logLine() const {
  switch (kind) {
    case Kind::snapshotNotJSON: return "sync snapshot not JSON: " + detail;
    case Kind::configListNotJSON: return "stored configuration list not JSON";
    case Kind::unreadable: return "sync snapshot unreadable: " + detail;
  }
  return detail;
}

std::variant<SyncSnapshotRecord, ICloudStore::ReadError> readSyncSnapshotRecord(std::string_view bytes) {
  std::string reason;
  auto json = parseJSON(bytes, &reason);
  if (!json) return ICloudStore::ReadError{ICloudStore::ReadError::Kind::snapshotNotJSON, reason};
  SyncSnapshotRecord record;
  auto& s = record.snapshot;
  try {
    KeyedReader r(*json, {}, kDates);
    s.configs = r.required<std::vector<ConfigEntry>>("configs");
    s.activeConfigId = r.optional<Uuid>("activeConfigId");
    s.defaultConfigId = r.optional<Uuid>("defaultConfigId");
    const Json& servers = r.requiredValue("servers");
    s.servers = decodeList<ProxyServer>(servers, kDates, "servers");
    s.subscriptions = r.required<std::vector<Subscription>>("subscriptions");
    s.defaultServerId = r.optional<Uuid>("defaultServerId");
    s.updatedAt = r.required<Date>("updatedAt");
    // Passwords come only sealed; an open one is never taken.
    for (auto& server : s.servers) server.password.reset();
    if (const Json* seal = r.find("passwordSeal")) record.seal = usableSeal(*seal);
    for (size_t i = 0; i < s.servers.size(); ++i) {
      std::optional<std::string> box;
      const Json& item = servers[i];
      auto it = item.find("sealedPassword");
      if (it != item.end() && it->is_string()) box = base64Decode(it->get<std::string>());
      if (box && box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) box.reset();
      record.sealedPasswords.push_back(std::move(box));
    }
  } catch (const DecodingError& e) {
    return ICloudStore::ReadError{ICloudStore::ReadError::Kind::unreadable, e.what()};
  }
  return record;
}

std::variant<ICloudStore::CloudSnapshot, ICloudStore::ReadError> readSyncConfigsRecord(
    std::string_view configs, std::optional<std::string_view> active) {
  auto json = parseJSON(configs);
  if (!json) return ICloudStore::ReadError{ICloudStore::ReadError::Kind::configListNotJSON, {}};
  ICloudStore::CloudSnapshot s;
  try {
    s.configs = decodeList<ConfigEntry>(*json, kDates);
  } catch (const DecodingError& e) {
    return ICloudStore::ReadError{ICloudStore::ReadError::Kind::unreadable, e.what()};
  }
  if (active) {
    auto id = Uuid::parse(*active);
    s.activeConfigId = id;
    s.defaultConfigId = id;
  }
  return s;
}

// -- push ----------------------------------------------------------------------------

void ICloudStore::schedulePush() {
  if (!defaults_ || !isSyncEnabled() || applyingRemote_.load()) return;
  std::weak_ptr<ICloudStore*> weak = self_;
  queue_.post([weak] {
    if (auto strong = weak.lock()) (*strong)->debouncedPush();
  });
}

void ICloudStore::debouncedPush() {
  std::weak_ptr<ICloudStore*> weak = self_;
  pendingPush_->startOnce(kPushDelay, [weak] {
    if (auto strong = weak.lock()) (*strong)->autoPush();
  });
}

void ICloudStore::autoPush() {
  // Sync may have been switched off while the push was waiting.
  if (!isSyncEnabled()) return;
  runLoggingFailure("iCloud auto-push", [this] { push(); });
}

ICloudStore::CloudSnapshot ICloudStore::makeSnapshot() {
  CloudSnapshot s;
  {
    std::lock_guard guard(configs_.lock());
    s.configs = configs_.loadEntriesLocked();
  }
  s.activeConfigId = configs_.activeConfigID();
  s.defaultConfigId = configs_.defaultConfigID();
  s.servers = servers_.servers();
  s.subscriptions = servers_.subscriptions();
  s.defaultServerId = servers_.defaultServerID();
  s.updatedAt = Date::now(clock_);
  return s;
}

void ICloudStore::push() {
  std::string bytes = encodeSnapshot(makeSnapshot());
  if (bytes.size() > kMaxSnapshotBytes) {
    kLogger.error("iCloud snapshot too large (" + std::to_string(bytes.size()) + " bytes); skipping push");
    throw Error(1, "Library too large for iCloud key-value sync (" + std::to_string(bytes.size() / 1024) + " KB).");
  }
  writeKey(kSnapshotKey, bytes);
  setLastSync(Date::now(clock_));
  kLogger.info("Pushed snapshot to iCloud (" + std::to_string(bytes.size()) + " bytes)");
}

// -- pull ----------------------------------------------------------------------------

std::optional<ICloudStore::CloudSnapshot> ICloudStore::readSnapshot() {
  if (auto bytes = readKey(kSnapshotKey)) return decodeSnapshot(*bytes);
  if (auto bytes = readKey(kConfigsKey)) {
    auto active = readKey(kActiveConfigKey);
    auto read = readSyncConfigsRecord(*bytes, active ? std::optional<std::string_view>(*active) : std::nullopt);
    if (auto* reason = std::get_if<ReadError>(&read)) throw Error(*reason);
    auto& s = std::get<CloudSnapshot>(read);
    s.updatedAt = Date::now(clock_);
    return std::move(s);
  }
  return std::nullopt;
}

void ICloudStore::pull() {
  std::optional<CloudSnapshot> snapshot;
  try {
    snapshot = readSnapshot();
  } catch (const DecodingError& e) {
    throw Error(ReadError{ReadError::Kind::unreadable, e.what()});
  }
  if (!snapshot) {
    kLogger.info("No iCloud snapshot found");
    return;
  }
  applyingRemote_.store(true);
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag.store(false); }
  } reset{applyingRemote_};
  applySnapshot(*snapshot);
  setLastSync(Date::now(clock_));
  kLogger.info("Applied iCloud snapshot: " + std::to_string(snapshot->servers.size()) + " servers, " +
               std::to_string(snapshot->configs.size()) + " configs");
}

void ICloudStore::applySnapshot(const CloudSnapshot& snapshot) {
  // Servers: replaced by id in place or appended; a server that arrives
  // without a password keeps the local one.
  std::vector<ProxyServer> list = servers_.servers();
  for (const auto& incoming : snapshot.servers) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ProxyServer& s) { return s.id == incoming.id; });
    ProxyServer merged = incoming;
    if (it != list.end()) {
      if (!merged.password) merged.password = it->password;
      *it = std::move(merged);
    } else {
      list.push_back(std::move(merged));
    }
  }
  // A write that fails stops here: the snapshot is not marked applied, so
  // the next pull takes it again.
  auto refused = [](WriteError::Kind kind) {
    WriteError error{kind};
    kLogger.error(error.logLine());
    return Error(error);
  };
  {
    std::lock_guard guard(servers_.lock());
    if (!servers_.saveServers(std::move(list))) throw refused(WriteError::Kind::servers);
  }
  if (snapshot.defaultServerId &&
      servers_.adoptDefaultServerIfUnset(*snapshot.defaultServerId) == ServerRepository::Adoption::notWritten) {
    throw refused(WriteError::Kind::defaultServer);
  }

  bool written = servers_.appendMissingSubscriptions(snapshot.subscriptions);
  for (const auto& s : snapshot.subscriptions) written = written && servers_.updateSubscription(s);
  if (!written) throw refused(WriteError::Kind::subscriptions);

  std::set<Uuid> stored;
  for (const auto& e : configs_.entries()) stored.insert(e.id);
  for (const auto& e : snapshot.configs) {
    if (!(stored.count(e.id) ? configs_.saveEntry(e) : configs_.addEntry(e)))
      throw refused(WriteError::Kind::configurationEntry);
  }
  if (snapshot.activeConfigId && !configs_.setActiveConfigID(snapshot.activeConfigId))
    throw refused(WriteError::Kind::configurationChoice);
  if (snapshot.defaultConfigId && !configs_.setDefaultConfigID(snapshot.defaultConfigId))
    throw refused(WriteError::Kind::configurationChoice);
}

void ICloudStore::initialPull() {
  if (!defaults_ || !isSyncEnabled()) return;
  runLoggingFailure("iCloud initial pull", [this] { pull(); });
}

void ICloudStore::clearCloudData() {
  removeKey(kSnapshotKey);
  removeKey(kConfigsKey);
  removeKey(kActiveConfigKey);
  kLogger.info("Cleared iCloud data");
}

void ICloudStore::handleExternalChange() {
  kLogger.info("iCloud store changed externally");
  if (!defaults_ || !isSyncEnabled()) return;
  runLoggingFailure("iCloud external pull", [this] { pull(); });
  std::vector<std::shared_ptr<std::function<void()>>> observers;
  {
    std::lock_guard guard(observersLock_);
    observers = observers_;
  }
  notifyExecutor_.post([observers] {
    for (const auto& o : observers) (*o)();
  });
}

void ICloudStore::addExternalUpdateObserver(std::function<void()> observer) {
  std::lock_guard guard(observersLock_);
  observers_.push_back(std::make_shared<std::function<void()>>(std::move(observer)));
}

// -- watching the folder --------------------------------------------------------------

void ICloudStore::startWatching() {
  std::lock_guard guard(watchLock_);
  if (watcher_.joinable()) return;
  auto folder = syncFolder();
  if (!folder) return;
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return;
  if (::inotify_add_watch(in, folder->c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0) {
    ::close(in);
    return;
  }
  int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    ::close(in);
    return;
  }
  watchStop_.reset(stop);
  watcher_ = std::thread([this, in, stop] { watchLoop(in, stop); });
}

void ICloudStore::stopWatching() {
  std::thread watcher;
  {
    std::lock_guard guard(watchLock_);
    if (!watcher_.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(watchStop_.get(), &one, sizeof one);
    watcher = std::move(watcher_);
  }
  watcher.join();
  std::lock_guard guard(watchLock_);
  watchStop_.reset();
}

void ICloudStore::watchLoop(int inotifyFd, int stopFd) {
  UniqueFd owned(inotifyFd);
  alignas(struct inotify_event) char buffer[4096];
  while (waitReadableUnlessStopped(inotifyFd, stopFd)) {
    bool relevant = false;
    for (;;) {
      ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<struct inotify_event*>(p);
        std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
        if (name == kSnapshotKey || name == kConfigsKey || name == kActiveConfigKey) relevant = true;
        p += sizeof(struct inotify_event) + event->len;
      }
    }
    if (!relevant) continue;
    // Our own push also lands here: skip a snapshot that is what we wrote.
    auto current = readKey(kSnapshotKey);
    {
      std::lock_guard guard(writtenLock_);
      if (current && lastWritten_ && *current == *lastWritten_) continue;
    }
    std::weak_ptr<ICloudStore*> weak = self_;
    queue_.post([weak] {
      if (auto strong = weak.lock()) (*strong)->handleExternalChange();
    });
  }
}

}  // namespace vindle::storage
