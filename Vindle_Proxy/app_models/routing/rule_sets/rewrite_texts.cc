#include "app_models/routing/rule_sets/rewrite_texts.h"

#include <QCoreApplication>

#include "app_models/shell/transport_texts.h"

namespace vindle::app {

namespace {

struct RewriteTexts {
  Q_DECLARE_TR_FUNCTIONS(RewriteTexts)
};

}  // namespace

QString subscribeErrorText(const rewrites::SubscribeError& error) {
  using K = rewrites::SubscribeError::Kind;
  switch (error.kind) {
    case K::fetchFailed: return RewriteTexts::tr("Could not download it: %1").arg(transportText(error.message));
    case K::badURL: return RewriteTexts::tr("That does not look like a valid link.");
    case K::notWritten:
      return RewriteTexts::tr("The new rewrites could not be written to the configuration; nothing was changed.");
    case K::nothingUsable: break;
  }
  return RewriteTexts::tr(
      "No rewrites or scripts we can use were found. This is usually a routing rule list \u2014 add it under Rules "
      "instead.");
}

QString overrideParseErrorText(const rewrites::OverrideParseError& error) {
  using K = rewrites::OverrideParseError::Kind;
  switch (error.kind) {
    case K::invalidYAML:
      return RewriteTexts::tr("The override file could not be read: %1").arg(QString::fromStdString(error.message));
    case K::empty: return RewriteTexts::tr("The override file is empty.");
    case K::notAMapping: break;
  }
  return RewriteTexts::tr("The override file is not a YAML mapping.");
}

QString moduleRefusalText(const rewrites::ModuleRefusal& refusal) {
  if (refusal.unreadable) return overrideParseErrorText(*refusal.unreadable);
  return RewriteTexts::tr("The module adds nothing that can be used.");
}

QString rewriteReportText(const rewrites::RewriteReport& report) {
  const QString rewrites =
      report.rewrites == 1 ? RewriteTexts::tr("1 rewrite") : RewriteTexts::tr("%1 rewrites").arg(report.rewrites);
  const QString scripts =
      report.scripts == 1 ? RewriteTexts::tr("1 script") : RewriteTexts::tr("%1 scripts").arg(report.scripts);
  const QString hosts =
      report.hostnames == 1 ? RewriteTexts::tr("1 host") : RewriteTexts::tr("%1 hosts").arg(report.hostnames);
  QString text = RewriteTexts::tr("%1: %2, %3, %4").arg(QString::fromStdString(report.name), rewrites, scripts, hosts);
  if (report.scriptsFailed > 0) text = RewriteTexts::tr("%1; %2 could not be downloaded").arg(text).arg(report.scriptsFailed);
  if (report.skippedSummary) text = RewriteTexts::tr("%1; %2").arg(text, QString::fromStdString(*report.skippedSummary));
  return text;
}

}  // namespace vindle::app
