#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "model/proxy_server.h"
#include "model/subscription.h"
#include "storage/config_repository.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/clock.h"
#include "support/serial_queue.h"
#include "support/unique_fd.h"

namespace vindle::storage {

// Keeps a copy of the user's library (configuration entries, servers,
// subscriptions and the pointers) in a sync folder the user chose, one that a
// file-sync tool of the user's choice replicates to the user's other machines.
// The folder holds one file per key ("VindleProxy_Snapshot", and the earlier
// "VindleProxy_Configs" and "VindleProxy_ActiveConfig"), each mode 0600.
//
// Passwords never travel in the clear: with a sync passphrase set they are
// sealed (secretbox under a key derived with Argon2id), without one they are
// left out and a pull keeps the local password.
class ICloudStore {
 public:
  static constexpr std::string_view kSnapshotKey = "VindleProxy_Snapshot";
  static constexpr std::string_view kConfigsKey = "VindleProxy_Configs";
  static constexpr std::string_view kActiveConfigKey = "VindleProxy_ActiveConfig";
  static constexpr std::string_view kSyncEnabledKey = "icloud.syncEnabled";
  static constexpr std::string_view kLastSyncKey = "icloud.lastSync";
  static constexpr std::string_view kSyncFolderKey = "icloud.syncFolder";
  static constexpr std::string_view kPassphraseItem = "icloud-sync-passphrase";
  static constexpr size_t kMaxSnapshotBytes = 900000;
  static constexpr std::chrono::milliseconds kPushDelay{1500};

  struct CloudSnapshot {
    std::vector<ConfigEntry> configs;
    std::optional<Uuid> activeConfigId;
    std::optional<Uuid> defaultConfigId;
    std::vector<ProxyServer> servers;
    std::vector<Subscription> subscriptions;
    std::optional<Uuid> defaultServerId;
    Date updatedAt;
  };

  // Why a stored record does not decode: a kind with the reader's words.
  struct ReadError {
    enum class Kind { snapshotNotJSON, configListNotJSON, unreadable };
    Kind kind = Kind::unreadable;
    std::string detail;  // snapshotNotJSON and unreadable: the reader's description
    bool operator==(const ReadError&) const = default;
    std::string logLine() const;
  };

  // Which store refused a write while a pulled snapshot was applied; the
  // snapshot is then not marked applied.
  struct WriteError {
    // defaultServer: the snapshot's default could not be adopted;
    // configurationChoice: its active or default configuration could not
    // be written.
    enum class Kind { servers, subscriptions, configurationEntry, defaultServer, configurationChoice };
    Kind kind = Kind::configurationEntry;
    bool operator==(const WriteError&) const = default;
    std::string logLine() const;
  };

  // Failures of the explicit transfers. Code 1: the snapshot is too large;
  // code 2: no usable sync folder; code 3: the stored snapshot does not decode
  // (with the reason as a kind, which the callers word); code 4: a store
  // refused a write while the snapshot was applied (the kind says which).
  class Error : public std::runtime_error {
   public:
    Error(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    explicit Error(ReadError reason) : std::runtime_error(reason.logLine()), code_(3), reason_(std::move(reason)) {}
    explicit Error(WriteError refused)
        : std::runtime_error(refused.logLine()), code_(4), refused_(std::move(refused)) {}
    int code() const { return code_; }
    const std::optional<ReadError>& readError() const { return reason_; }
    const std::optional<WriteError>& writeError() const { return refused_; }

   private:
    int code_;
    std::optional<ReadError> reason_;
    std::optional<WriteError> refused_;
  };

  // Cost of the passphrase key derivation (stored in the snapshot).
  struct SealCost {
    std::uint64_t opslimit;
    size_t memlimit;
  };
  static SealCost interactiveSealCost();

  static ICloudStore& shared();
  // Scheduled pushes and external-change pulls run on `queue`; the
  // "did update externally" observers on `notifyExecutor` (the main loop).
  ICloudStore(AppGroupStore& store, ServerRepository& servers, ConfigRepository& configs, KeychainStore& credentials,
              Executor& queue, Executor& notifyExecutor, const Clock& clock = systemClock());
  ~ICloudStore();
  ICloudStore(const ICloudStore&) = delete;
  ICloudStore& operator=(const ICloudStore&) = delete;

  // The setters are false when the settings suite could not be written (it
  // keeps what it held; a sync that cannot be switched on does not pull).
  bool isSyncEnabled() const;
  bool setSyncEnabled(bool enabled);
  std::optional<Date> lastSync() const;
  bool setLastSync(std::optional<Date> date);
  // True when the sync folder is set, is a directory and is writable.
  bool isAvailable() const;
  std::optional<std::filesystem::path> syncFolder() const;
  bool setSyncFolder(std::optional<std::filesystem::path> folder);
  // False when the credential file could not take the passphrase.
  bool setSyncPassphrase(std::optional<std::string> passphrase);
  void setSealCost(SealCost cost) { sealCost_ = cost; }

  void schedulePush();
  void push();
  void pull();
  void initialPull();
  void clearCloudData();
  void handleExternalChange();

  // "ICloudStoreDidUpdateExternally".
  void addExternalUpdateObserver(std::function<void()> observer);

  // Watches the sync folder for changes written by the sync tool.
  void startWatching();
  void stopWatching();

  CloudSnapshot makeSnapshot();
  std::optional<CloudSnapshot> readSnapshot();
  // Throws Error (code 4, with the WriteError) at the first part a store
  // refuses, having logged it at error level; the parts before stay applied
  // and the next pull applies the snapshot again.
  void applySnapshot(const CloudSnapshot& snapshot);

  std::string encodeSnapshot(const CloudSnapshot& snapshot);
  CloudSnapshot decodeSnapshot(std::string_view bytes);

 private:
  void debouncedPush();
  void autoPush();
  std::optional<std::string> readKey(std::string_view key) const;
  void writeKey(std::string_view key, std::string_view bytes);
  void removeKey(std::string_view key);
  std::optional<std::string> passphrase();
  std::optional<std::string> sealKey(const std::string& passphrase, const std::string& salt, SealCost cost);
  void watchLoop(int inotifyFd, int stopFd);

  AppGroupStore& store_;
  ServerRepository& servers_;
  ConfigRepository& configs_;
  KeychainStore& credentials_;
  Executor& queue_;
  Executor& notifyExecutor_;
  const Clock& clock_;
  DefaultsSuite* defaults_;
  std::unique_ptr<Timer> pendingPush_;
  std::atomic<bool> applyingRemote_{false};
  SealCost sealCost_;

  std::mutex keyLock_;
  std::string cachedPassphrase_, cachedSalt_, cachedKey_;
  SealCost cachedCost_{};

  std::mutex writtenLock_;
  std::optional<std::string> lastWritten_;

  std::mutex observersLock_;
  std::vector<std::shared_ptr<std::function<void()>>> observers_;

  std::mutex watchLock_;
  std::thread watcher_;
  UniqueFd watchStop_;
  std::shared_ptr<ICloudStore*> self_;
};

// The sync folder's records read from their bytes alone, as another machine
// or the sync tool left them: the store calls these, then opens the sealed
// passwords with its passphrase's key. Bad bytes give the reason, never a
// throw.
struct SyncSnapshotRecord {
  struct Seal {
    std::string salt;  // crypto_pwhash_SALTBYTES bytes
    ICloudStore::SealCost cost;  // within the bounds a pull accepts
  };
  ICloudStore::CloudSnapshot snapshot;  // every password left out
  std::optional<Seal> seal;  // only when the salt and the cost are usable
  // One a server, in order: nonce, MAC and sealed password, when one is there
  // and long enough to open.
  std::vector<std::optional<std::string>> sealedPasswords;
};
std::variant<SyncSnapshotRecord, ICloudStore::ReadError> readSyncSnapshotRecord(std::string_view bytes);
// The earlier two records: the configuration list, and the id of the active
// entry (which also becomes the default one). `updatedAt` stays unset.
std::variant<ICloudStore::CloudSnapshot, ICloudStore::ReadError> readSyncConfigsRecord(
    std::string_view configs, std::optional<std::string_view> active);

}  // namespace vindle::storage
