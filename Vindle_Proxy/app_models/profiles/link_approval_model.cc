#include "app_models/profiles/link_approval_model.h"

#include "app_models/inspection/log_categories.h"

namespace vindle::app {

namespace {

QString quoted(const QString& text) { return QString::fromUtf8("\u201C") + text + QString::fromUtf8("\u201D"); }

QString hostOrUnknown(const LinkApproval& request) {
  return request.source.isEmpty() ? QObject::tr("an unknown server") : request.source;
}

QString origin(const LinkApproval& request) {
  if (request.fromFile) return QObject::tr("The file %1 is asking to").arg(quoted(request.source));
  if (request.source.isEmpty()) return QObject::tr("A link is asking to");
  return QObject::tr("A link from %1 is asking to").arg(quoted(request.source));
}

}  // namespace

LinkApprovalModel::LinkApprovalModel(ToastCenter& toasts, AppLog& log, QObject* parent)
    : QObject(parent), toasts_(toasts), log_(log) {}

const char* LinkApprovalModel::kindName(LinkApproval::Kind kind) {
  switch (kind) {
    case LinkApproval::Kind::subscription: return "subscription";
    case LinkApproval::Kind::shareLink: return "shareLink";
    case LinkApproval::Kind::servers: return "servers";
    case LinkApproval::Kind::configuration: return "configuration";
    case LinkApproval::Kind::configURL: return "configURL";
    case LinkApproval::Kind::profile: return "profile";
    case LinkApproval::Kind::module: return "module";
    case LinkApproval::Kind::geoipDatabase: return "geoipDatabase";
    case LinkApproval::Kind::routingProfile: return "routingProfile";
    case LinkApproval::Kind::command: return "command";
  }
  return "unknown";
}

void LinkApprovalModel::present(LinkApproval request) {
  // A replaced request is neither carried out nor logged as declined.
  log_.write(AppLog::Level::debug, log::kSubscriptionImport, QStringLiteral("import prompt for ") + request.redacted);
  log_.write(AppLog::Level::info, log::kStorage,
             QStringLiteral("deep-link import prompt: %1 kind=%2 cleartext=%3")
                 .arg(request.redacted, QLatin1String(kindName(request.kind)),
                      request.plainHttp ? QStringLiteral("true") : QStringLiteral("false")));
  pending_ = Pending{QUuid::createUuid(), std::move(request)};
  emit pendingChanged();
}

LinkApprovalModel::Pending LinkApprovalModel::settle(const char* outcome) {
  // Cleared first: the prompt's own closing that follows finds nothing.
  Pending taken = std::move(*pending_);
  pending_.reset();
  emit pendingChanged();
  const QString word = QLatin1String(outcome);
  log_.write(AppLog::Level::debug, log::kSubscriptionImport,
             QStringLiteral("import %1 ").arg(word) + taken.request.redacted);
  log_.write(AppLog::Level::info, log::kStorage,
             QStringLiteral("deep-link import %1: ").arg(word) + taken.request.redacted);
  return taken;
}

void LinkApprovalModel::approve() {
  if (!pending_) return;
  Pending taken = settle("approved");
  if (taken.request.perform) taken.request.perform();
}

void LinkApprovalModel::decline() {
  if (!pending_) return;
  settle("declined");
  toasts_.show(Toast(Toast::Style::info, tr("Didn\u2019t import"), tr("Nothing was added."), 2.6));
}

QString LinkApprovalModel::title(const LinkApproval& request) {
  if (request.fromFile) return tr("Import File?");
  if (request.kind == LinkApproval::Kind::command) return tr("Allow Link Command?");
  return tr("Add from Link?");
}

QString LinkApprovalModel::acceptButton(const LinkApproval& request) {
  if (request.fromFile) return tr("Import");
  if (request.kind == LinkApproval::Kind::command) return tr("Allow");
  return tr("Add");
}

QString LinkApprovalModel::message(const LinkApproval& request) {
  QString text;
  bool provider = false;
  switch (request.kind) {
    case LinkApproval::Kind::shareLink:
      text = tr("A link is asking to add a server hosted at %1.").arg(quoted(hostOrUnknown(request)));
      provider = true;
      break;
    case LinkApproval::Kind::subscription:
      text = tr("A link is asking to add a subscription from %1. Vindle Proxy will download its server list and keep "
                "it updated.")
                 .arg(quoted(hostOrUnknown(request)));
      provider = true;
      break;
    case LinkApproval::Kind::servers:
      text = request.count == 1 ? tr("%1 add 1 server.").arg(origin(request))
                                : tr("%1 add %2 servers.").arg(origin(request)).arg(request.count);
      provider = true;
      break;
    case LinkApproval::Kind::configuration:
      text = tr("%1 add the configuration %2 to your configurations.")
                 .arg(origin(request), quoted(request.subject.value_or(request.source)));
      break;
    case LinkApproval::Kind::configURL:
      text = tr("%1 download a configuration from %2 and add it to your configurations.")
                 .arg(tr("A link is asking to"), quoted(hostOrUnknown(request)));
      break;
    case LinkApproval::Kind::profile:
      text = tr("%1 import the profile %2 and make it your active profile.")
                 .arg(origin(request), quoted(request.subject.value_or(request.source)));
      provider = true;
      break;
    case LinkApproval::Kind::module:
      text = tr("A link is asking to install a module from %1. Scripts it loads from the internet stay off until you "
                "turn them on.")
                 .arg(quoted(hostOrUnknown(request)));
      break;
    case LinkApproval::Kind::geoipDatabase:
      text = tr("%1 replace your %2 database.").arg(origin(request), request.subject.value_or(QStringLiteral("Country")));
      break;
    case LinkApproval::Kind::routingProfile:
      text = tr("%1 %2.").arg(origin(request), request.subject.value_or(tr("change your routing profiles")));
      break;
    case LinkApproval::Kind::command:
      text = tr("A vindleproxy:// link is asking to %1.").arg(request.subject.value_or(tr("run a command")));
      break;
  }
  if (request.kind != LinkApproval::Kind::command && request.subject && !request.subject->isEmpty() &&
      (request.kind == LinkApproval::Kind::shareLink || request.kind == LinkApproval::Kind::subscription)) {
    text = quoted(*request.subject) + QString::fromUtf8(" \u2014 ") + text;
  }
  text += QStringLiteral("\n\n");
  if (provider) {
    text += QString::fromUtf8("Only continue if you trust the provider \u2014 your traffic would be routed through their "
                              "servers.");
  } else if (request.kind == LinkApproval::Kind::command) {
    text += tr("Only continue if you opened this link yourself.");
  } else {
    text += tr("Only continue if you trust where it came from.");
  }
  if (request.plainHttp) {
    text += QStringLiteral("\n\n") +
            QString::fromUtf8("\u26A0\uFE0F This address is not encrypted (http://), so your subscription token could "
                              "be read in transit.");
  }
  return text;
}

}  // namespace vindle::app
