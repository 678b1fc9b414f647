#pragma once

// The command line's words for an override module's import and a rewrite
// list's subscription: the consent that `module import` and `rewrites
// subscribe` print before anything changes, with their warnings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rewrites/module_import.h"
#include "rewrites/override_module.h"
#include "rewrites/rewrite_subscriptions.h"

namespace vindle::cli {

// An item the module reader skipped ("Skipped rule with no value: DOMAIN,").
std::string message(const rewrites::ModuleWarning& warning);
// A hook whose code is not installed ("orphan: no script provider").
std::string message(const rewrites::FailedScript& failed);
// What a power over the tunnel lets a script do ("stop it"); the power's own
// name for one this build does not know.
std::string powerWords(std::string_view power);
// The consent's lines: the module and its source, what it does to all
// traffic, each item it adds, the hooks' code with their powers, the hooks
// left out and the module's warnings.
std::string consent(const rewrites::ModulePreview& preview);

// A list's script rule whose code is not taken
// ("/home/a/x.js: a local path in a downloaded list").
std::string message(const rewrites::ListScriptFailure& failed);
// The lines a rewrite list's reader left out ("1 header-regex rewrite
// skipped — not supported"); nullopt when it left none out.
std::optional<std::string> skippedWords(int headerRegex, int unsupported);
// A rewrite list's consent: the list and its source, its rewrites, script
// rules, the scripts' code with their powers, the hosts it adds to
// interception and what its reader left out.
std::string consent(const rewrites::RewritePreview& preview);

}  // namespace vindle::cli
