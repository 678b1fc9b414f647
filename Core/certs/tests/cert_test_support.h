#pragma once

#include <openssl/x509.h>

#include <map>
#include <optional>
#include <string>

#include "certs/certificate_manager.h"

namespace vindle::certs::testing {

// Root items in memory; a refusing store stands for a credential file that
// cannot be written.
class MemoryRootStore final : public RootItemStore {
 public:
  explicit MemoryRootStore(std::map<std::string, std::string>* items, bool writable = true)
      : items_(items), writable_(writable) {}
  std::optional<std::string> read(std::string_view account) override {
    auto it = items_->find(std::string(account));
    if (it == items_->end()) return std::nullopt;
    return it->second;
  }
  bool writePair(std::string_view keyAccount, std::string_view key, std::string_view certAccount,
                 std::string_view cert) override {
    if (!writable_) return false;
    (*items_)[std::string(keyAccount)] = std::string(key);
    (*items_)[std::string(certAccount)] = std::string(cert);
    return true;
  }

 private:
  std::map<std::string, std::string>* items_;
  bool writable_;
};

inline std::string derOf(const X509* certificate) {
  auto der = detail::toDER(certificate);
  return std::string(der.begin(), der.end());
}

}  // namespace vindle::certs::testing
