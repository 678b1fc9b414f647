#pragma once

// The command line's words for an override module's import: the consent that
// `module import` prints before anything changes, with its warnings.

#include <string>
#include <string_view>
#include <vector>

#include "rewrites/module_import.h"
#include "rewrites/override_module.h"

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

}  // namespace vindle::cli
