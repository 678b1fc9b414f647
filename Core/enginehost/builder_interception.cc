// Scripts and interception of an engine run: the scripts the filters name
// (only files in the script folder or the remote-script cache), the hosts to
// decrypt (the person's list and the hosts the scripts name, bulk-media CDNs
// left out), the trust gate, and the map-local entries.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "enginehost/engine_config_builder.h"
#include "enginehost/engine_config_builder_steps.h"
#include "model/text.h"
#include "support/join.h"
#include "support/text.h"

namespace vindle::enginehost {
namespace EngineConfigBuilder {
namespace {

std::string joinedSorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return join(items, ", ");
}

bool insideFolder(const std::filesystem::path& candidate, const std::filesystem::path& folder) {
  auto rel = candidate.lexically_relative(folder);
  if (rel.empty()) return false;
  auto first = *rel.begin();
  return first != ".." && first != ".";
}


}  // namespace

// Map-local entries name a file in the map-local folder; names that could
// leave it are dropped.
std::vector<MapLocal> safeMapLocal(const std::vector<MapLocal>& entries, const EngineBuildEnvironment& env) {
  std::vector<MapLocal> out;
  for (const auto& m : entries) {
    if (contains(m.file, "/") || contains(m.file, "..")) {
      env.log("Engine config: map-local file name \"" + m.file + "\" dropped (must be a plain file name)",
              "WARNING");
      continue;
    }
    out.push_back(m);
  }
  return out;
}

std::optional<std::string> resolveScriptPath(const std::string& path, const EngineBuildEnvironment& env) {
  namespace fs = std::filesystem;
  auto store = env.storeDirectory();
  if (!store) {
    env.log("Engine config: script \"" + path + "\" dropped: no script folder", "WARNING");
    return std::nullopt;
  }
  fs::path candidate;
  auto lower = ascii::toLower(path);
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    auto local = env.remoteScriptLocalURL(path);
    if (!local) {
      env.log("Engine config: script \"" + path + "\" dropped: no remote-script cache", "WARNING");
      return std::nullopt;
    }
    candidate = *local;
  } else if (path.starts_with("/")) {
    candidate = path;
  } else {
    candidate = *store / "Scripts" / path;
  }
  // Symbolic links and ".." are resolved before the check.
  std::error_code ec;
  std::error_code folderError;
  fs::path resolved = fs::weakly_canonical(candidate, ec);
  fs::path folder = fs::weakly_canonical(*store / "Scripts", folderError);
  if (ec || folderError || !insideFolder(resolved, folder)) {
    env.log("Engine config: script \"" + path + "\" dropped: it lies outside the script folder", "WARNING");
    return std::nullopt;
  }
  return resolved.string();
}

ScriptSelection selectScripts(const std::vector<Filter>& filters, const EngineBuildEnvironment& env) {
  ScriptSelection out;
  for (const auto& f : filters) {
    auto type = unicodeLowercased(f.type);
    if ((type != "http-request" && type != "http-response") || !f.enabled || f.pattern.empty() ||
        f.scriptPath.empty())
      continue;
    auto path = resolveScriptPath(f.scriptPath, env);
    if (!path) continue;
    out.scripts.push_back(ScriptConfig{type, f.pattern, *path, f.argument, f.timeout,
                                       f.requiresBody || type == "http-response", f.binaryBodyMode, f.maxSize});
  }
  for (const auto& f : filters) {
    if (unicodeLowercased(f.type) != "cron" || !f.enabled || f.pattern.empty() || f.scriptPath.empty()) continue;
    auto path = resolveScriptPath(f.scriptPath, env);
    if (!path) continue;
    std::string name = f.name.empty() ? std::filesystem::path(f.scriptPath).filename().string() : f.name;
    out.cronScripts.push_back(CronScriptConfig{name, f.pattern, *path, f.argument, f.timeout});
  }
  return out;
}

std::vector<std::string> hostnamesInPattern(std::string_view pattern) {
  std::string text;
  for (char c : pattern)
    if (c != '\\') text += c;
  static const std::string kExpr = "[A-Za-z0-9_-]+(?:\\.[A-Za-z0-9_-]+)+\\.[A-Za-z]{2,}";
  auto compiled = compileRegex(kExpr);
  if (!compiled) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(input, status));
  if (U_FAILURE(status)) return {};
  std::vector<std::string> out;
  while (m->find(status) && U_SUCCESS(status)) {
    std::string match;
    m->group(status).toUTF8String(match);
    auto lower = unicodeLowercased(match);
    if (contains(lower, ".") && !lower.starts_with(".")) out.push_back(lower);
  }
  return out;
}

bool isCoveredByDomainSet(std::string_view host, const std::set<std::string, std::less<>>& domains) {
  for (const auto& d : domains) {
    if (host == d) return true;
    if (host.size() > d.size() + 1 && host.substr(host.size() - d.size()) == d &&
        host[host.size() - d.size() - 1] == '.')
      return true;
  }
  return false;
}

const std::set<std::string, std::less<>>& bulkMediaHosts() {
  static const std::set<std::string, std::less<>> kHosts = {"googlevideo.com"};
  return kHosts;
}

const std::set<std::string, std::less<>>& bareSuffixes() {
  static const std::set<std::string, std::less<>> kSuffixes = {
      "com", "net",  "org",  "info", "name", "site", "online", "store", "cloud", "tech",  "live",
      "blog", "shop", "xyz", "app",  "dev",  "top",  "club",   "co.uk", "com.cn", "co.jp", "com.br"};
  return kSuffixes;
}

InterceptionHosts interceptionHosts(const HTTPSDecryption& decryption, const std::vector<ScriptConfig>& scripts,
                                    const EngineBuildEnvironment& env) {
  InterceptionHosts out;
  // With decryption off, scripts intercept only the hosts they name.
  if (decryption.enabled) out.hostnames = decryption.hostnames;
  if (!scripts.empty()) {
    std::vector<std::string> collected;
    for (const auto& s : scripts)
      for (auto& h : hostnamesInPattern(s.pattern)) collected.push_back(std::move(h));
    if (!collected.empty()) {
      std::vector<std::string> merged;
      std::set<std::string> seen;
      for (const auto* list : {&out.hostnames, &collected})
        for (const auto& h : *list)
          if (seen.insert(h).second) merged.push_back(h);
      out.hostnames = std::move(merged);
    }
    std::set<std::string> distinct(out.hostnames.begin(), out.hostnames.end());
    env.log("Engine config: " + std::to_string(scripts.size()) + " script(s); MitM hosts += " +
                std::to_string(distinct.size()),
            "INFO");
    out.requested = true;
  } else {
    out.requested = decryption.enabled;
  }

  std::vector<std::string> removed;
  std::vector<std::string> kept;
  for (const auto& e : out.hostnames) {
    auto t = unicodeLowercased(ascii::trim(e));
    bool bulk = false;
    if (!t.starts_with("-")) {
      auto core = ascii::trim(t, "*. ");
      bulk = !core.empty() && isCoveredByDomainSet(core, bulkMediaHosts());
    }
    (bulk ? removed : kept).push_back(e);
  }
  if (!removed.empty()) {
    out.hostnames = std::move(kept);
    env.log("Engine config: not decrypting bulk-media CDN host(s) " + joinedSorted(removed) +
                " \u2014 interception stalls large media streams",
            "INFO");
  }
  if (out.requested && out.hostnames.empty())
    env.log("Engine config: HTTPS decryption is on but no host name is listed — nothing will be decrypted",
            "WARNING");
  return out;
}

void addScripts(EngineConfig& c, const std::vector<Filter>& filters, const EngineBuildEnvironment& env) {
  auto selection = selectScripts(filters, env);
  c.scripts = std::move(selection.scripts);
  c.cronScripts = std::move(selection.cronScripts);
}

void applyInterception(EngineConfig& c, const HTTPSDecryption& decryption, const EngineBuildEnvironment& env) {
  auto interception = interceptionHosts(decryption, c.scripts, env);
  c.mitmHostnames = std::move(interception.hostnames);
  if (!interception.requested) return;
  if (env.isRootCATrusted()) {
    c.mitmEnabled = true;
    auto quic = quicBlockRules(c.mitmHostnames);
    if (!quic.empty()) {
      c.rules.insert(c.rules.begin(), quic.begin(), quic.end());
      env.log("Engine config: +" + std::to_string(quic.size()) +
                  " QUIC(UDP/443) block rule(s) so MitM hosts fall back to TCP",
              "INFO");
    }
  } else {
    env.log("Engine config: HTTPS decryption requested but the Vindle Proxy root CA is not trusted by this device "
            "\u2014 MitM disabled so traffic keeps flowing. Trust it system-wide with `pkexec vindleproxy ca trust` "
            "(or the HTTPS Decryption screen's Trust System-Wide), then reconnect.",
            "WARN");
  }
}

}  // namespace EngineConfigBuilder

bool interceptionHostMatches(const std::vector<std::string>& patterns, std::string_view host) {
  auto h = unicodeLowercased(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  for (const auto& raw : patterns) {
    auto p = unicodeLowercased(trimmedUnicode(raw, true));
    bool exclude = !p.empty() && p.front() == '-';
    if (exclude) p.erase(0, 1);
    if (p.empty()) continue;
    bool match = false;
    if (p == "*") {
      match = true;
    } else if (p.size() > 2 && p.compare(0, 2, "*.") == 0) {
      std::string_view suffix = std::string_view(p).substr(1);  // ".example.com"
      match = h.size() > suffix.size() && h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0;
    } else {
      match = h == p;
    }
    if (match) return !exclude;
  }
  return false;
}

}  // namespace vindle::enginehost
