#include "app_models/servers/free_nodes_settings_model.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>

#include "subscriptions/free_node_feeds.h"

namespace vindle::app {

FreeNodesSettingsModel::FreeNodesSettingsModel(FreeNodeSettingsServices& services, QObject* parent)
    : QObject(parent),
      services_(services),
      isEnabled_(services.enabled()),
      hasAcknowledged_(services.acknowledged()) {}

void FreeNodesSettingsModel::shown() {
  feeds_ = services_.feeds();
  emit changed();
}

void FreeNodesSettingsModel::setEnabled(bool on) {
  if (on == isEnabled_ && !showingDisclosure_) return;
  isEnabled_ = on;
  // Switching on before the disclosure is accepted stores nothing: the
  // disclosure comes first.
  if (on && !hasAcknowledged_) {
    showingDisclosure_ = true;
  } else {
    saved(services_.setEnabled(on));
  }
  emit changed();
}

bool FreeNodesSettingsModel::saved(bool written) {
  if (written) return true;
  isEnabled_ = services_.enabled();
  hasAcknowledged_ = services_.acknowledged();
  feeds_ = services_.feeds();
  emit notSaved(tr("The free servers setting could not be saved: the settings file could not be written. "
                   "It is as it was."));
  return false;
}

void FreeNodesSettingsModel::acceptDisclosure() {
  showingDisclosure_ = false;
  hasAcknowledged_ = true;
  isEnabled_ = true;
  if (saved(services_.setAcknowledged(true)) && saved(services_.setEnabled(true))) feeds_ = services_.feeds();
  emit changed();
}

void FreeNodesSettingsModel::declineDisclosure() {
  showingDisclosure_ = false;
  isEnabled_ = false;
  saved(services_.setEnabled(false));
  emit changed();
}

void FreeNodesSettingsModel::setNewFeedURL(const QString& url) {
  if (assignChanged(newFeedURL_, url)) emit changed();
}

void FreeNodesSettingsModel::addFeed() {
  // Stored as typed: a text of spaces is not empty, and the same address
  // may stand twice; a feed that cannot be read fails on its own line of the
  // next import.
  if (newFeedURL_.isEmpty()) return;
  QStringList urls = services_.feedUrls();
  urls << newFeedURL_;
  // Refused, the typed address stays in its field.
  if (saved(services_.setFeedUrls(urls))) newFeedURL_.clear();
  feeds_ = services_.feeds();
  emit changed();
}

void FreeNodesSettingsModel::addCuratedFeed(const FreeNodeFeedEntry& feed) {
  newFeedURL_ = feed.url;
  addFeed();
}

void FreeNodesSettingsModel::startImport() {
  if (isImporting_ || !sectionsShown()) return;
  isImporting_ = true;
  importResult_ = tr("Starting import...");
  emit changed();
  QPointer<FreeNodesSettingsModel> self(this);
  services_.runImport(
      [self](const FreeNodeImportStep& step) {
        if (!self) return;
        self->importResult_ = progressMessage(step);
        emit self->changed();
      },
      [self](std::optional<int> stored, bool written) {
        if (!self) return;
        self->isImporting_ = false;
        if (!written) {
          self->importResult_ = tr("The servers found could not be saved: the server list could not be written. "
                                   "The servers of the last import stay.");
        } else if (!stored || *stored == 0) {
          self->importResult_ = noNodesText();
        }
        emit self->changed();
      });
}

QString FreeNodesSettingsModel::progressMessage(const FreeNodeImportStep& step) {
  using Status = FreeNodeImportStep::Status;
  switch (step.status) {
    case Status::fetching:
      return tr("Fetching %1 (%2/%3)...").arg(step.feedName).arg(step.feedIndex + 1).arg(step.feedCount);
    case Status::fetched: return tr("Fetched %1 from %2").arg(step.count).arg(step.feedName);
    case Status::failed: return tr("Failed %1: %2").arg(step.feedName, step.message);
    case Status::deduplicating: return tr("Deduplicating nodes...");
    case Status::testing: return tr("Testing nodes for connectivity (this may take a moment)...");
    case Status::done: return tr("Imported %1 working nodes.").arg(step.count);
  }
  return {};
}

QString FreeNodesSettingsModel::disclosureText() {
  return QString::fromUtf8(subscriptions::kFreeNodeDisclosure.data(),
                           qsizetype(subscriptions::kFreeNodeDisclosure.size()));
}

QString FreeNodesSettingsModel::noNodesText() {
  return tr("No working nodes found. Try a different feed or click Import again later.");
}

}  // namespace vindle::app
