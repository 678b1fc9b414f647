#pragma once

// The words for refused rewrite subscriptions and override modules: Core
// reports each as a kind with the reader's or the download's own text.

#include <QString>
#include <QStringList>

#include <string_view>

#include "rewrites/module_import.h"
#include "rewrites/override_module.h"
#include "rewrites/rewrite_subscriptions.h"

namespace vindle::app {

QString subscribeErrorText(const rewrites::SubscribeError& error);
QString overrideParseErrorText(const rewrites::OverrideParseError& error);
QString moduleRefusalText(const rewrites::ModuleRefusal& refusal);
// An item the module reader skipped, with the line, name or key it met.
QString moduleWarningText(const rewrites::ModuleWarning& warning);
// A hook whose code is not installed, and why.
QString failedScriptText(const rewrites::FailedScript& failed);
// What a module does to all traffic, one line each, for the top of its
// consent.
QStringList moduleSweepTexts(const rewrites::ModuleSweep& sweep);
// What a power over the tunnel lets a script do ("stop it"); the power's own
// name for one this build does not know.
QString powerText(std::string_view power);
// A rewrite list's script rule whose code is not taken, and why.
QString listScriptFailureText(const rewrites::ListScriptFailure& failed);
// The lines a rewrite list's reader left out ("1 header-regex rewrite
// skipped — not supported"); empty when it left none out.
QString skippedRewritesText(int headerRegex, int unsupported);
// What a rewrite subscription added: its name and counts, what could not be
// downloaded, and what the reader skipped.
QString rewriteReportText(const rewrites::RewriteReport& report);

}  // namespace vindle::app
