#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vindle::storage {

// A store of named byte items, as the provider account sessions keep their
// sign-in records ("airvpn-credentials", "ivpn-credentials",
// "mullvad-credentials", "astrill-credentials"). None of the calls fails.
class MullvadCredentialStoring {
 public:
  virtual ~MullvadCredentialStoring() = default;
  virtual void store(std::string_view bytes, std::string_view name) = 0;
  virtual std::optional<std::string> read(std::string_view name) = 0;
  virtual void remove(std::string_view name) = 0;
};

}  // namespace vindle::storage
