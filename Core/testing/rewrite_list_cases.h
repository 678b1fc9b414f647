#pragma once

// The English words the desktop program and the command line both give a
// rewrite list's consent: each reason a script rule's code is not taken,
// and the lines the list's reader left out. One table for the two tests,
// each of which also fails when a reason has no row here.

#include <algorithm>
#include <vector>

#include "rewrites/rewrite_subscriptions.h"

namespace vindle::testing {

struct ListScriptFailureCase {
  rewrites::ListScriptFailure failed;
  const char* words;
};

inline std::vector<ListScriptFailureCase> listScriptFailureCases() {
  using R = rewrites::ListScriptFailure::Reason;
  return {
      {{"/home/a/steal.js", R::localPath, {}}, "/home/a/steal.js: a local path in a downloaded list"},
      {{"https://cdn.test/gone.js", R::notDownloaded, "HTTP 404"}, "https://cdn.test/gone.js: HTTP 404"},
  };
}

// Whether every reason a script rule's code is not taken for has a row.
inline bool everyListScriptFailureReasonHasARow() {
  using R = rewrites::ListScriptFailure::Reason;
  const auto cases = listScriptFailureCases();
  for (int i = 0; i <= static_cast<int>(R::notDownloaded); ++i) {
    if (std::none_of(cases.begin(), cases.end(), [&](const auto& c) { return c.failed.reason == static_cast<R>(i); }))
      return false;
  }
  return true;
}

struct SkippedRewritesCase {
  int headerRegex, unsupported;
  const char* words;  // nullptr: nothing is said
};

inline std::vector<SkippedRewritesCase> skippedRewritesCases() {
  return {
      {0, 0, nullptr},
      {1, 0, "1 header-regex rewrite skipped \u2014 not supported"},
      {3, 0, "3 header-regex rewrites skipped \u2014 not supported"},
      {0, 1, "1 unsupported rewrite skipped"},
      {0, 2, "2 unsupported rewrites skipped"},
      {2, 1, "2 header-regex rewrites skipped \u2014 not supported, 1 unsupported rewrite skipped"},
  };
}

}  // namespace vindle::testing
