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

QString moduleWarningText(const rewrites::ModuleWarning& warning) {
  using K = rewrites::ModuleWarning::Kind;
  const QString subject = QString::fromStdString(warning.subject);
  switch (warning.kind) {
    case K::emptyMITMHost: return RewriteTexts::tr("Skipped an empty MITM hostname.");
    case K::malformedURLRewrite: return RewriteTexts::tr("Skipped malformed url-rewrite: %1").arg(subject);
    case K::invalidBodyRewrite: return RewriteTexts::tr("body-rewrite: invalid syntax %1").arg(subject);
    case K::bodyRewriteNote: return subject;
    case K::scriptNotAMapping: return RewriteTexts::tr("Skipped a script entry that was not a mapping.");
    case K::scriptWithoutName: return RewriteTexts::tr("Skipped a script entry with no name.");
    case K::scriptWithoutPattern: return RewriteTexts::tr("Skipped script '%1': no match pattern.").arg(subject);
    case K::scriptWithoutProvider:
      return RewriteTexts::tr("Skipped script '%1' under http: no script provider supplies its code.").arg(subject);
    case K::scriptOfUnknownType:
      return RewriteTexts::tr("Skipped script '%1': unknown type '%2'.")
          .arg(subject, QString::fromStdString(warning.detail));
    case K::providerNotAMapping: return RewriteTexts::tr("Skipped script provider '%1': not a mapping.").arg(subject);
    case K::providerWithoutURL:
      return RewriteTexts::tr("Skipped script provider '%1': missing or invalid URL.").arg(subject);
    case K::unsupportedRule: return RewriteTexts::tr("Skipped unsupported rule: %1").arg(subject);
    case K::ruleWithoutValue: return RewriteTexts::tr("Skipped rule with no value: %1").arg(subject);
  }
  return subject;
}

QString failedScriptText(const rewrites::FailedScript& failed) {
  const QString name = QString::fromStdString(failed.name);
  switch (failed.reason) {
    case rewrites::FailedScript::Reason::noProvider: return RewriteTexts::tr("%1: no script provider").arg(name);
    case rewrites::FailedScript::Reason::notDownloaded:
      return RewriteTexts::tr("%1: %2").arg(name, transportText(failed.download));
  }
  return name;
}

QStringList moduleSweepTexts(const rewrites::ModuleSweep& sweep) {
  QStringList out;
  if (sweep.everyHostIntercepted) out << RewriteTexts::tr("This module intercepts the HTTPS traffic of every host (*).");
  if (sweep.allIPv4Direct && sweep.allIPv6Direct) {
    out << RewriteTexts::tr(
        "This module sends all IPv4 and IPv6 traffic DIRECT, outside the tunnel, while it shows Connected.");
  } else if (sweep.allIPv4Direct) {
    out << RewriteTexts::tr("This module sends all IPv4 traffic DIRECT, outside the tunnel, while it shows Connected.");
  } else if (sweep.allIPv6Direct) {
    out << RewriteTexts::tr("This module sends all IPv6 traffic DIRECT, outside the tunnel, while it shows Connected.");
  }
  return out;
}

QString powerText(std::string_view power) {
  if (power == "evaluate") return RewriteTexts::tr("run other scripts");
  if (power == "features") return RewriteTexts::tr("change its feature switches");
  if (power == "stop") return RewriteTexts::tr("stop it");
  return QString::fromUtf8(power.data(), qsizetype(power.size()));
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
