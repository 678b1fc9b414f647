#pragma once

// Every kind of an override module's warning, and of a hook left out, with
// the English words the desktop program and the command line both give it:
// one table for the two tests, each of which also fails when a kind has no
// row here.

#include <algorithm>
#include <string>
#include <vector>

#include "rewrites/module_import.h"
#include "rewrites/override_module.h"

namespace vindle::testing {

struct ModuleWarningCase {
  rewrites::ModuleWarning warning;
  const char* words;
};

inline std::vector<ModuleWarningCase> moduleWarningCases() {
  using K = rewrites::ModuleWarning::Kind;
  return {
      {{K::emptyMITMHost, {}, {}}, "Skipped an empty MITM hostname."},
      {{K::malformedURLRewrite, "lonely", {}}, "Skipped malformed url-rewrite: lonely"},
      {{K::invalidBodyRewrite, "^a response-x", {}}, "body-rewrite: invalid syntax ^a response-x"},
      {{K::jqBodyRewrite, "^a response-jq .x", {}}, "body-rewrite: jq is not supported: ^a response-jq .x"},
      {{K::scriptNotAMapping, {}, {}}, "Skipped a script entry that was not a mapping."},
      {{K::scriptWithoutName, {}, {}}, "Skipped a script entry with no name."},
      {{K::scriptWithoutPattern, "empty-match", {}}, "Skipped script 'empty-match': no match pattern."},
      {{K::scriptWithoutProvider, "n", {}}, "Skipped script 'n' under http: no script provider supplies its code."},
      {{K::scriptOfUnknownType, "untyped", "odd"}, "Skipped script 'untyped': unknown type 'odd'."},
      {{K::providerNotAMapping, "p", {}}, "Skipped script provider 'p': not a mapping."},
      {{K::providerWithoutURL, "ftp", {}}, "Skipped script provider 'ftp': missing or invalid URL."},
      {{K::unsupportedRule, "MATCH,DIRECT", {}}, "Skipped unsupported rule: MATCH,DIRECT"},
      {{K::ruleWithoutValue, "DOMAIN,", {}}, "Skipped rule with no value: DOMAIN,"},
  };
}

struct FailedScriptCase {
  rewrites::FailedScript failed;
  const char* words;
};

inline std::vector<FailedScriptCase> failedScriptCases() {
  using R = rewrites::FailedScript::Reason;
  return {
      {{"orphan", R::noProvider, {}}, "orphan: no script provider"},
      {{"plain", R::notDownloaded, "only https addresses are accepted"}, "plain: only https addresses are accepted"},
  };
}

// Every kind of warning, from the first to the last.
inline std::vector<rewrites::ModuleWarning::Kind> everyModuleWarningKind() {
  std::vector<rewrites::ModuleWarning::Kind> out;
  for (int i = 0; i <= static_cast<int>(rewrites::ModuleWarning::Kind::ruleWithoutValue); ++i)
    out.push_back(static_cast<rewrites::ModuleWarning::Kind>(i));
  return out;
}

// Whether every reason a hook is left out for has a row.
inline bool everyFailedScriptReasonHasARow() {
  using R = rewrites::FailedScript::Reason;
  for (int i = 0; i <= static_cast<int>(R::notDownloaded); ++i) {
    const auto cases = failedScriptCases();
    if (std::none_of(cases.begin(), cases.end(), [&](const auto& c) { return c.failed.reason == static_cast<R>(i); }))
      return false;
  }
  return true;
}

}  // namespace vindle::testing
