#include "storage/credential_urls.h"

#include <mutex>

#include "model/subscription.h"
#include "storage/credential_store.h"

namespace vindle::storage {

std::string storedURLForm(const std::string& url) { return Subscription::urlWithoutSecrets(url); }

bool holdsMoreThanStoredForm(const std::optional<std::string>& url) {
  return url && !url->empty() && *url != storedURLForm(*url);
}

void restoreCredentialURLs(std::string_view prefix, const URLSlots& slots) {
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
