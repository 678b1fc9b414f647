#include "cli/module_consent.h"

#include "cli/messages.h"

#include "model/rule_line.h"

namespace vindle::cli {

std::string message(const rewrites::ModuleWarning& warning) {
  using K = rewrites::ModuleWarning::Kind;
  const std::string& subject = warning.subject;
  switch (warning.kind) {
    case K::emptyMITMHost: return "Skipped an empty MITM hostname.";
    case K::malformedURLRewrite: return "Skipped malformed url-rewrite: " + subject;
    case K::invalidBodyRewrite: return "body-rewrite: invalid syntax " + subject;
    case K::bodyRewriteNote: return subject;
    case K::scriptNotAMapping: return "Skipped a script entry that was not a mapping.";
    case K::scriptWithoutName: return "Skipped a script entry with no name.";
    case K::scriptWithoutPattern: return "Skipped script '" + subject + "': no match pattern.";
    case K::scriptWithoutProvider:
      return "Skipped script '" + subject + "' under http: no script provider supplies its code.";
    case K::scriptOfUnknownType: return "Skipped script '" + subject + "': unknown type '" + warning.detail + "'.";
    case K::providerNotAMapping: return "Skipped script provider '" + subject + "': not a mapping.";
    case K::providerWithoutURL: return "Skipped script provider '" + subject + "': missing or invalid URL.";
    case K::unsupportedRule: return "Skipped unsupported rule: " + subject;
    case K::ruleWithoutValue: return "Skipped rule with no value: " + subject;
  }
  return subject;
}

std::string message(const rewrites::FailedScript& failed) {
  switch (failed.reason) {
    case rewrites::FailedScript::Reason::noProvider: return failed.name + ": no script provider";
    case rewrites::FailedScript::Reason::notDownloaded: return failed.name + ": " + transportMessage(failed.download);
  }
  return failed.name;
}

std::string powerWords(std::string_view power) {
  if (power == "evaluate") return "run other scripts";
  if (power == "features") return "change its feature switches";
  if (power == "stop") return "stop it";
  return std::string(power);
}

namespace {

std::string count(const char* what, std::size_t n) { return std::string(what) + ": " + std::to_string(n) + "\n"; }

// What the module does to all traffic, said before anything is listed.
std::string sweepLines(const rewrites::ModuleSweep& sweep) {
  std::string out;
  if (sweep.everyHostIntercepted) out += "Warning: this module intercepts the HTTPS traffic of every host (*)\n";
  const char* outside = " DIRECT, outside the tunnel, while it shows Connected\n";
  if (sweep.allIPv4Direct && sweep.allIPv6Direct)
    out += std::string("Warning: this module sends all IPv4 and IPv6 traffic") + outside;
  else if (sweep.allIPv4Direct) out += std::string("Warning: this module sends all IPv4 traffic") + outside;
  else if (sweep.allIPv6Direct) out += std::string("Warning: this module sends all IPv6 traffic") + outside;
  return out;
}

std::string powersLine(const std::vector<std::string>& powers) {
  std::string line = "    powers over the tunnel: ";
  if (powers.empty()) line += "none";
  for (std::size_t i = 0; i < powers.size(); ++i) line += (i ? ", " : "") + powerWords(powers[i]);
  return line + "\n";
}

}  // namespace

std::string consent(const rewrites::ModulePreview& preview) {
  const auto& module = preview.module;
  std::string out = "Module: " + (module.name.empty() ? std::string("(no name)") : module.name) + "\n  " +
                    preview.source + ", " + std::to_string(preview.size) + " bytes, SHA-256 " + preview.sha256 + "\n";
  out += sweepLines(preview.sweep);
  out += count("Hosts added to HTTPS interception", preview.hostsAdded.size());
  for (const auto& h : preview.hostsAdded) out += "  " + h + "\n";
  out += count("URL rewrites", module.urlRewrites.size());
  for (const auto& r : module.urlRewrites)
    out += "  " + r.pattern + " " + r.replacement + " " + std::string(rawValue(r.type)) + "\n";
  out += count("Body rewrites", module.bodyRewrites.size());
  for (const auto& r : module.bodyRewrites) out += "  " + BodyRewrite::confLine(r) + "\n";
  out += count("Rules", module.rules.size());
  for (const auto& r : module.rules) out += "  " + profileLine(r) + "\n";
  for (const auto& r : module.rules) {
    if (!rewrites::isBroadDirectOrReject(r)) continue;
    const bool direct = r.policy.kind() == RulePolicy::Kind::direct;
    out += "Warning: " + profileLine(r) +
           (direct ? " sends a broad range of traffic DIRECT, outside the tunnel, while it shows Connected\n"
                   : " blocks a broad range of traffic\n");
  }
  out += count("Scripts", module.scripts.size());
  for (const auto& s : preview.scripts) {
    out += "  " + s.url + "\n    " + std::to_string(s.size) + " bytes, SHA-256 " + s.sha256 + "\n";
    out += powersLine(s.powers);
  }
  for (const auto& f : preview.failedScripts) out += "  not installed: " + message(f) + "\n";
  for (const auto& w : module.warnings) out += "Warning: " + message(w) + "\n";
  return out;
}

}  // namespace vindle::cli
