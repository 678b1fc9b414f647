// vindleproxy profile check: reads a Clash profile the way an import does and
// reports what was understood, every skipped entry with its path and line, or
// the normalised text the profile would be stored as.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "clash/clash_emitter.h"
#include "clash/clash_parser.h"
#include "cli/verbs.h"
#include "support/json.h"

namespace vindle::cli {

namespace {

// Reads at most one byte past the reader's cap, so an oversized file is
// refused without being held whole.
bool readInput(Invocation& in, std::string& text) {
  const std::size_t cap = yaml::ReadLimits{}.maxBytes + 1;
  const std::string& argument = in.positional.at(0);
  std::ifstream file;
  std::istream* stream = &in.in;
  if (argument != "-") {
    file.open(argument, std::ios::binary);
    if (!file) {
      in.err << "cannot open " << argument << "\n";
      return false;
    }
    stream = &file;
  }
  text.resize(cap);
  stream->read(text.data(), static_cast<std::streamsize>(cap));
  text.resize(static_cast<std::size_t>(stream->gcount()));
  return true;
}

Json diagnosticJSON(const ConfigDiagnostic& d) {
  Json out = Json::object();
  out["severity"] = std::string(ConfigDiagnostic::rawValue(d.severity));
  out["message"] = d.message;
  out["path"] = d.path ? Json(*d.path) : Json(nullptr);
  out["line"] = d.line ? Json(*d.line) : Json(nullptr);
  return out;
}

Json report(const ClashConfig& c) {
  Json counts = Json::object();
  counts["proxies"] = c.proxies.size();
  counts["proxyGroups"] = c.proxyGroups.size();
  counts["proxyProviders"] = c.proxyProviders.size();
  counts["ruleProviders"] = c.ruleProviders.size();
  counts["rules"] = c.rules.size();
  counts["subRules"] = c.subRules.size();
  counts["hosts"] = c.hosts ? c.hosts->size() : 0;
  counts["nameservers"] = c.dns ? c.dns->nameserver.size() : 0;
  Json out = Json::object();
  out["counts"] = std::move(counts);
  Json list = Json::array();
  for (const auto& d : c.diagnostics) list.push_back(diagnosticJSON(d));
  out["diagnostics"] = std::move(list);
  return out;
}

int runCheck(Invocation& in) {
  std::string text;
  if (!readInput(in, text)) return kExitUsage;
  ClashParseResult parsed = ClashConfigParser::parse(text);
  if (parsed.error) {
    in.err << parsed.error->errorDescription() << "\n";
    return kExitUsage;
  }
  const ClashConfig& config = *parsed.config;
  if (!in.flag("emit")) {
    in.out << writeJSON(report(config), {.pretty = true}) << "\n";
    return kExitOk;
  }
  for (const auto& d : config.diagnostics) {
    in.err << ConfigDiagnostic::rawValue(d.severity) << ": " << d.message;
    if (d.path) in.err << " (" << *d.path << (d.line ? ", line " + std::to_string(*d.line) : "") << ")";
    in.err << "\n";
  }
  yaml::WriteResult written = ClashConfigEmitter::yaml(config);
  if (!written.text) {
    in.err << "cannot write the profile: " << written.error << "\n";
    return kExitFailure;
  }
  in.out << *written.text;
  return kExitOk;
}

}  // namespace

void addProfileVerbs(CommandLine& commandLine) {
  commandLine.add({
      .name = "profile check",
      .arguments = "FILE|-",
      .summary = "read a Clash profile and print its counts and findings as JSON (or, with --emit, the normalised text)",
      .options = {{"emit", false, "print the profile as it would be stored"}},
      .minPositional = 1,
      .maxPositional = 1,
      .run = runCheck,
  });
}

}  // namespace vindle::cli
