#include "storage/credential_urls.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "model/subscription.h"
#include "storage/credential_store.h"
#include "storage/shared_directory.h"

namespace vindle::storage {

std::string storedURLForm(const std::string& url) { return Subscription::urlWithoutSecrets(url); }

bool holdsMoreThanStoredForm(const std::optional<std::string>& url) {
  return url && !url->empty() && *url != storedURLForm(*url);
}

namespace {

// Whether the credential file is there, asked without making the shared
// directory: a store that only reads must not leave one behind.
bool credentialFileMissing() {
  std::error_code error;
  return !std::filesystem::exists(SystemExtensionContainer::directoryURL() / "credentials.plist", error) && !error;
}

}  // namespace

void restoreCredentialURLs(std::string_view prefix, const URLSlots& slots) {
  if (credentialFileMissing()) return;
  CredentialItems items;
  {
    std::lock_guard guard(credentialsFileLock());
    items = KeychainStore::readCredentialsFile();
  }
  for (const auto& [id, url] : slots) {
    auto it = items.find(std::string(prefix) + id);
    if (it != items.end() && !it->second.empty()) *url = it->second;
  }
}

bool moveURLsToCredentials(std::string_view prefix, const URLSlots& slots) {
  // With no address to move in and no credential file to take old ones out
  // of, there is nothing to write.
  bool anyURL = std::any_of(slots.begin(), slots.end(), [](const auto& slot) {
    return *slot.second && !(*slot.second)->empty();
  });
  if (!anyURL && credentialFileMissing()) return true;
  CredentialWrite written;
  {
    std::lock_guard guard(credentialsFileLock());
    written = KeychainStore::updateCredentialsFile([&](CredentialItems& items) {
      CredentialItems before = items;
      CredentialItems wanted;
      for (const auto& [id, url] : slots) {
        if (!*url || (*url)->empty()) continue;
        std::string key = std::string(prefix) + id;
        auto it = items.find(key);
        bool onlyStoredForm = it != items.end() && storedURLForm(it->second) == **url;
        wanted[key] = onlyStoredForm ? it->second : **url;
      }
      std::erase_if(items, [&](const auto& item) { return item.first.starts_with(prefix); });
      items.merge(wanted);
      return items != before;
    });
  }
  if (written != CredentialWrite::written && written != CredentialWrite::unchanged) return false;
  for (const auto& [id, url] : slots) {
    if (*url && !(*url)->empty()) *url = storedURLForm(**url);
  }
  return true;
}

}  // namespace vindle::storage
