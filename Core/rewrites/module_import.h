#pragma once

// Importing an override module: a preview first (hosts added to
// interception, rewrites, rules, and each hook's code downloaded from its
// https provider with its size and SHA-256), then, once approved, the module
// merged into the target configuration entry and its hooks installed as
// script rules over local copies of the approved code.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rewrites/override_module.h"
#include "rewrites/rewrite_subscriptions.h"

namespace vindle::rewrites {

// What a module does to all traffic, which its consent says before
// anything is listed: it intercepts every host ("*"), or sends all IPv4 or
// IPv6 traffic DIRECT, outside the tunnel.
struct ModuleSweep {
  bool everyHostIntercepted = false;
  bool allIPv4Direct = false;
  bool allIPv6Direct = false;
  bool operator==(const ModuleSweep&) const = default;
};
ModuleSweep sweepOf(const OverrideModule& module);

// A hook whose code is not installed: no script provider names it, or its
// code could not be downloaded (with why: rewrites::Download::error).
struct FailedScript {
  enum class Reason { noProvider, notDownloaded };  // notDownloaded last
  std::string name;
  Reason reason = Reason::noProvider;
  std::string download;
  bool operator==(const FailedScript&) const = default;
};

// The consent's data; the screens and the command line word it (the
// module's items, the hosts it adds, each hook's code with its size, digest
// and powers, the hooks left out, and the module's warnings).
struct ModulePreview {
  std::string source;  // the file or URL it came from
  std::size_t size = 0;
  std::string sha256;
  OverrideModule module;
  ModuleSweep sweep;
  std::vector<PreviewScript> scripts;         // hook code, one per provider URL
  std::vector<FailedScript> failedScripts;
  std::vector<std::string> hostsAdded;
  std::map<std::string, std::string> bodies;  // provider URL -> code
};

// Why a module is not offered: its text does not read as a module, or it
// adds nothing that can be used.
struct ModuleRefusal {
  std::optional<OverrideParseError> unreadable;  // nullopt: nothing usable
  bool operator==(const ModuleRefusal&) const = default;
};

// `text` is the module as read from `source`; the refusal when it cannot be
// used.
std::variant<ModulePreview, ModuleRefusal> prepareModule(const std::string& text, const std::string& source,
                                                       net::SubscriptionNetworking& network,
                                                       storage::ConfigRepository& configs);
// What an approved module added, counted for the person who approved it.
struct ModuleInstalled {
  std::string name;  // empty: the module has none
  std::size_t hosts = 0;
  std::size_t rewrites = 0;  // URL and body rewrites
  std::size_t rules = 0;
  std::size_t scripts = 0;  // the scripts written and hooked in
  bool operator==(const ModuleInstalled&) const = default;
};

// Merges an approved preview; nothing when the entry could not be written
// (the scripts' powers are then not granted).
std::optional<ModuleInstalled> installModule(const ModulePreview& preview, storage::ConfigRepository& configs,
                                             const std::filesystem::path& storeDirectory);

}  // namespace vindle::rewrites
