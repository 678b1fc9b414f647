#pragma once

// The words for refused rewrite subscriptions and override modules: Core
// reports each as a kind with the reader's or the download's own text.

#include <QString>

#include "rewrites/module_import.h"
#include "rewrites/override_module.h"
#include "rewrites/rewrite_subscriptions.h"

namespace vindle::app {

QString subscribeErrorText(const rewrites::SubscribeError& error);
QString overrideParseErrorText(const rewrites::OverrideParseError& error);
QString moduleRefusalText(const rewrites::ModuleRefusal& refusal);
// What a rewrite subscription added: its name and counts, what could not be
// downloaded, and what the reader skipped.
QString rewriteReportText(const rewrites::RewriteReport& report);

}  // namespace vindle::app
