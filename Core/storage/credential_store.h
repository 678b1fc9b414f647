#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/mullvad_credential_storing.h"

namespace vindle::storage {

// Item name -> bytes, as "credentials.plist" holds them.
using CredentialItems = std::map<std::string, std::string>;

// What one read-modify-write of "credentials.plist" came to.
enum class CredentialWrite {
  written,    // the change is on disk
  unchanged,  // the change asked for no write
  refused,    // the file is not one this process may trust or write
  failed,     // the new file could not be written
};

// The item holding the password LAN clients give the local proxy together
// with the "local_proxy_username" setting.
inline constexpr std::string_view kLocalProxyPasswordItem = "local-proxy-password";

// The process-wide lock around every read-modify-write of "credentials.plist".
// Taken after a repository's lock; never recursive.
std::mutex& credentialsFileLock();

// The small secrets of the system (server passwords, provider sign-in records)
// as data items of one property list, "credentials.plist", mode 0600, in the
// shared directory.
//
// The application owns the file. The tunnel helper may rewrite an existing file
// (a provider session refreshing a server's password) but keeps the file's
// owner and mode 0600; it never creates one. A file of the application's own
// (a regular file with one link) that has group or other permission bits is
// tightened to 0600 and used. Any other file with such bits, a link, or (in
// the application) a file owned by someone else is refused: it reads as empty
// and is never written through.
class KeychainStore final : public MullvadCredentialStoring {
 public:
  static KeychainStore& shared();
  KeychainStore(std::string service, std::optional<std::string> accessGroup);

  std::optional<std::string> data(std::string_view key);
  // True when the credential file holds the change (also when nothing
  // changed); false when it is refused or could not be written.
  bool setData(std::string_view data, std::string_view key);
  bool removeData(std::string_view key);
  // Creates the file, empty, when it does not exist yet (there is no legacy
  // keychain to copy from on Linux).
  void migrateKeychainItems(const std::vector<std::string>& keys);
  std::optional<std::string> keychainLookup(std::string_view key);

  // The caller holds credentialsFileLock().
  static CredentialItems readCredentialsFile();
  static CredentialWrite writeCredentialsFile(const CredentialItems& items);
  // One read-modify-write under an advisory lock across processes; the caller
  // holds credentialsFileLock(). `change` returns false to skip the write.
  static CredentialWrite updateCredentialsFile(const std::function<bool(CredentialItems&)>& change);

  // MullvadCredentialStoring
  bool store(std::string_view bytes, std::string_view name) override { return setData(bytes, name); }
  std::optional<std::string> read(std::string_view name) override { return data(name); }
  bool remove(std::string_view name) override { return removeData(name); }

  const std::string& service() const { return service_; }

 private:
  std::string service_;
  std::optional<std::string> accessGroup_;
  std::mutex lock_;
  bool keychainUnavailable_ = false;
};

}  // namespace vindle::storage
