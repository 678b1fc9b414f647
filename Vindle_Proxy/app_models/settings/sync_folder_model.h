#pragma once

// The sync folder screen: automatic sync on or off, which folder, when the
// library last synced, what the library holds, push and pull by hand, and
// removing the copy in the folder. Every outcome is one message.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace vindle::app {

class SyncFolderStore {
 public:
  struct Counts {
    int servers = 0;
    int configurations = 0;
    int subscriptions = 0;
  };
  virtual ~SyncFolderStore() = default;
  virtual bool syncEnabled() = 0;
  // On: the folder's copy is pulled at once (a failure is only logged).
  virtual void setSyncEnabled(bool on) = 0;
  virtual std::optional<QString> folder() = 0;
  virtual void setFolder(const QString& path) = 0;
  // The folder exists and this user may write it.
  virtual bool folderUsable() = 0;
  virtual std::optional<QDateTime> lastSync() = 0;
  // The error's description when the transfer failed.
  virtual std::optional<QString> push() = 0;
  virtual std::optional<QString> pull() = 0;
  virtual void clear() = 0;
  // The library on this computer, which is what a push sends.
  virtual Counts counts() = 0;
};

class SyncFolderModel final : public QObject {
  Q_OBJECT
 public:
  explicit SyncFolderModel(SyncFolderStore& store, QObject* parent = nullptr);

  bool autoSync() const { return autoSync_; }
  // A change by the person: stored; switched on, the library is pushed.
  void setAutoSync(bool on);
  bool syncing() const { return syncing_; }
  QString folderText() const;
  QString statusText() const;  // "Available" / "Not Chosen" / "Not Writable"
  QString lastSyncText() const;
  SyncFolderStore::Counts counts() const { return store_.counts(); }
  void chooseFolder(const QString& path);
  void pushNow() { sync(true); }
  void pullNow() { sync(false); }
  void clearFolderData();
  const std::optional<QString>& message() const { return message_; }
  void dismissMessage();

 signals:
  void changed();

 private:
  void sync(bool push);

  SyncFolderStore& store_;
  bool autoSync_;
  std::optional<QDateTime> lastSync_;
  bool syncing_ = false;
  std::optional<QString> message_;
};

}  // namespace vindle::app
