#pragma once

// Keeps the provider directory current: the last accepted envelope in the
// settings suite ("providerDirectory.envelope.v1", the bytes as the server sent
// them), the choice of the current directory (a cached envelope that verifies
// and is not older than the built-in directory, else the built-in one), the
// list the screens show, and the download at most once per minimum interval.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/subscription_networking.h"
#include "providers/directory_envelope.h"
#include "storage/defaults_suite.h"
#include "support/clock.h"

namespace vindle::providers {

class ProviderDirectoryStore {
 public:
  static constexpr std::string_view kCacheKey = "providerDirectory.envelope.v1";

  // `suite` may be null (no cache: the built-in directory serves).
  ProviderDirectoryStore(storage::DefaultsSuite* suite, TrustTable trustedKeys)
      : suite_(suite), trustedKeys_(std::move(trustedKeys)) {}

  static bool isSupported(ProviderKind kind);

  std::optional<std::string> cachedEnvelope() const;
  // True when the suite holds the envelope; false without a suite or when
  // its file could not be written (the cached one stays).
  [[nodiscard]] bool storeEnvelope(const std::string& bytes) const;

  ProviderDirectory currentDirectory() const;
  // Computed afresh on every call; never empty.
  std::vector<Provider> providers() const;
  std::optional<Provider> provider(std::string_view id) const;

  const TrustTable& trustedKeys() const { return trustedKeys_; }

 private:
  storage::DefaultsSuite* suite_;
  TrustTable trustedKeys_;
};

class ProviderDirectoryService {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{10};

  // An unset or non-https `directoryURL`, or an empty trust table, means no
  // download is ever made (the built-in directory serves).
  ProviderDirectoryService(ProviderDirectoryStore& store, net::SubscriptionNetworking& network,
                           std::optional<std::string> directoryURL, const Clock& clock = systemClock());

  // What a refresh did: stored a downloaded envelope; kept the cached one
  // (nothing sent within `minimumInterval` of the last attempt, a failed
  // download, one that does not verify or is older); or notWritten, an
  // accepted envelope the suite could not take (logged at error level).
  enum class Refresh { stored, kept, notWritten };
  Refresh refreshDirectory(std::chrono::duration<double> minimumInterval);
  // True when a downloaded envelope was accepted and stored.
  bool refresh(std::chrono::duration<double> minimumInterval) {
    return refreshDirectory(minimumInterval) == Refresh::stored;
  }

  bool configured() const { return directoryURL_.has_value() && !store_.trustedKeys().empty(); }

 private:
  ProviderDirectoryStore& store_;
  net::SubscriptionNetworking& network_;
  std::optional<std::string> directoryURL_;
  const Clock& clock_;
  std::mutex lock_;
  std::optional<Clock::MonoTime> lastRefresh_;
};

}  // namespace vindle::providers
