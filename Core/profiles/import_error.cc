#include "profiles/import_error.h"

#include <array>
#include <ostream>
#include <utility>

#include "clash/clash_parser.h"
#include "profiles/profile_store.h"
#include "storage/server_repository.h"
#include "storage/shared_directory.h"

namespace vindle::profiles {

namespace {

using Kind = ImportError::Kind;

constexpr std::string_view kStoredPrefix = "error-kind:";
constexpr std::string_view kSharedDirectoryPrefix = "shared-directory:";

// Each kind's stored name (never changed once written) and its log line.
struct KindRow {
  Kind kind;
  std::string_view name;
  std::string_view log;
};
constexpr std::array<KindRow, 24> kKinds{{
    {Kind::described, "described", "failed"},
    {Kind::documentEmpty, "documentEmpty", "empty document"},
    {Kind::notAClashDocument, "notAClashDocument", "not a profile mapping"},
    {Kind::notYAML, "notYAML", "not YAML"},
    {Kind::invalidResponse, "invalidResponse", "invalid response"},
    {Kind::noServersFound, "noServersFound", "no servers found"},
    {Kind::unrecognizedFormat, "unrecognizedFormat", "unrecognised format"},
    {Kind::noUsableProxy, "noUsableProxy", "no usable proxy"},
    {Kind::notAProfile, "notAProfile", "not a profile"},
    {Kind::credentialsRefused, "credentialsRefused", "credential file refused"},
    {Kind::credentialsNotWritten, "credentialsNotWritten", "credential file not written"},
    {Kind::serverListNotWritten, "serverListNotWritten", "server list not written"},
    {Kind::resolvedNotWritten, "resolvedNotWritten", "resolved form not written"},
    {Kind::profileNotAdded, "profileNotAdded", "profile not added"},
    {Kind::activeProfileNotWritten, "activeProfileNotWritten", "active profile not written"},
    {Kind::configEntryNotWritten, "configEntryNotWritten", "configuration entry not written"},
    {Kind::profileListNotWritten, "profileListNotWritten", "profile list not written"},
    {Kind::defaultServerNotWritten, "defaultServerNotWritten", "default server not written"},
    {Kind::documentNotWritten, "documentNotWritten", "profile document not written"},
    {Kind::noSuchProfile, "noSuchProfile", "no profile with id"},
    {Kind::resolvedUnreadable, "resolvedUnreadable", "resolved form unreadable"},
    {Kind::notJSON, "notJSON", "not JSON"},
    {Kind::noOutbounds, "noOutbounds", "no sing-box outbounds"},
    {Kind::noProxySection, "noProxySection", "no Surge [Proxy] section"},
}};

const KindRow& rowOf(Kind kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds.front();
}

}  // namespace

ImportError ImportError::of(const ClashParseError& error) {
  switch (error.kind) {
    case ClashParseError::Kind::empty: return {Kind::documentEmpty, {}};
    case ClashParseError::Kind::notAMapping: return {Kind::notAClashDocument, {}};
    case ClashParseError::Kind::notYAML: return {Kind::notYAML, error.detail};
  }
  return {Kind::notYAML, error.detail};
}

ImportError ImportError::of(const storage::ServerStoreError& error) {
  // The shared directory's own problem fails every file in it: it is the reason.
  auto problem = storage::SystemExtensionContainer::writeProblem();
  switch (error.kind()) {
    case storage::ServerStoreError::Kind::credentialsRefused: return {Kind::credentialsRefused, {}, std::move(problem)};
    case storage::ServerStoreError::Kind::credentialsNotWritten:
      return {Kind::credentialsNotWritten, {}, std::move(problem)};
    case storage::ServerStoreError::Kind::listNotWritten: return {Kind::serverListNotWritten, {}, std::move(problem)};
  }
  return {Kind::serverListNotWritten, {}, std::move(problem)};
}

ImportError ImportError::of(const std::exception& error) {
  if (auto* refused = dynamic_cast<const ImportRefused*>(&error)) return refused->error();
  if (auto* failed = dynamic_cast<const ActivationError*>(&error); failed && failed->error()) return *failed->error();
  if (auto* servers = dynamic_cast<const storage::ServerStoreError*>(&error)) return of(*servers);
  return described(error.what());
}

std::string ImportError::stored() const {
  if (kind == Kind::described) return detail;
  std::string text = std::string(kStoredPrefix) + std::string(rowOf(kind).name);
  if (sharedDirectory) return text + ":" + std::string(kSharedDirectoryPrefix) + sharedDirectory->stored();
  if (!detail.empty()) text += ":" + detail;
  return text;
}

ImportError ImportError::fromStored(std::string_view text) {
  if (text.starts_with(kStoredPrefix)) {
    std::string_view rest = text.substr(kStoredPrefix.size());
    std::string_view name = rest.substr(0, rest.find(':'));
    for (const auto& row : kKinds) {
      if (row.kind == Kind::described || row.name != name) continue;
      std::string detail = name.size() < rest.size() ? std::string(rest.substr(name.size() + 1)) : std::string();
      // A problem that does not read back (cut short, or from a newer
      // build) stays as the text it is.
      if (std::string_view(detail).starts_with(kSharedDirectoryPrefix)) {
        if (auto problem = storage::SharedDirectoryProblem::fromStored(
                std::string_view(detail).substr(kSharedDirectoryPrefix.size())))
          return {row.kind, {}, std::move(problem)};
      }
      return {row.kind, std::move(detail)};
    }
  }
  return described(std::string(text));
}

std::string ImportError::logLine() const {
  if (kind == Kind::described) return detail;
  std::string line(rowOf(kind).log);
  if (sharedDirectory) return line + ": " + sharedDirectory->logLine();
  if (!detail.empty()) line += ": " + detail;
  return line;
}

std::ostream& operator<<(std::ostream& out, const ImportError& error) { return out << error.logLine(); }

std::ostream& operator<<(std::ostream& out, const std::optional<ImportError>& error) {
  if (error) return out << *error;
  return out << "no error";
}

}  // namespace vindle::profiles
