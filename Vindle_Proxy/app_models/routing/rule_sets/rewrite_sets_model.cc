#include "app_models/routing/rule_sets/rewrite_sets_model.h"

#include <QPointer>

#include "app_models/routing/rule_sets/rewrite_texts.h"
#include "support/named_value.h"

namespace vindle::app {

RewriteSetsModel::RewriteSetsModel(RewriteSetService& service, QObject* parent)
    : QObject(parent), service_(service), catalogue_(service.catalogue()) {
  installed_ = service_.records();
  decryption_ = service_.decryption();
}

void RewriteSetsModel::reload() {
  installed_ = service_.records();
  decryption_ = service_.decryption();
  // Waiting updates of sets that are gone are dropped with them.
  for (auto it = pendingUpdates_.begin(); it != pendingUpdates_.end();) {
    bool kept = false;
    for (const auto& r : installed_) kept = kept || (r.url == it->first && r.awaitingConsent);
    if (kept) {
      ++it;
    } else {
      service_.discard(it->second.token);
      it = pendingUpdates_.erase(it);
    }
  }
  emit changed();
}

std::vector<RewriteSetsModel::Entry> RewriteSetsModel::catalogue(Entry::Category category) const {
  std::vector<Entry> out;
  for (const auto& e : catalogue_) {
    if (e.category == category && !e.url.isEmpty()) out.push_back(e);
  }
  return out;
}

namespace {

struct CategoryText {
  RewriteSetsModel::Entry::Category category;
  const char* title;
  const char* symbol;
  const char* blurb;
};

constexpr CategoryText kCategoryTexts[] = {
    {RewriteSetsModel::Entry::Category::adBlocking, QT_TR_NOOP("Ad blocking"), "hand.raised.slash",
     QT_TR_NOOP("Removes ads inside apps, not just in the browser.")},
    {RewriteSetsModel::Entry::Category::privacy, QT_TR_NOOP("Privacy"), "lock.shield",
     QT_TR_NOOP("Strips tracking and telemetry requests.")},
    {RewriteSetsModel::Entry::Category::enhancement, QT_TR_NOOP("App enhancements"), "wand.and.stars",
     QT_TR_NOOP("Unlocks conveniences the app itself hides.")},
};

// An unknown category reads as the last one.
const CategoryText& categoryText(RewriteSetsModel::Entry::Category category) {
  return rowWith(kCategoryTexts, &CategoryText::category, category, kCategoryTexts[std::size(kCategoryTexts) - 1]);
}

}  // namespace

QString RewriteSetsModel::categoryTitle(Entry::Category category) { return tr(categoryText(category).title); }

QString RewriteSetsModel::categorySymbol(Entry::Category category) {
  return QString::fromLatin1(categoryText(category).symbol);
}

QString RewriteSetsModel::categoryBlurb(Entry::Category category) { return tr(categoryText(category).blurb); }

bool RewriteSetsModel::isInstalled(const Entry& entry) const {
  for (const auto& r : installed_) {
    if (r.url == entry.url) return true;
  }
  return false;
}

bool RewriteSetsModel::decryptionReady() const { return decryption_ && decryption_->enabled && decryption_->hosts > 0; }

QString RewriteSetsModel::decryptionTitle() const {
  return decryptionReady() ? tr("Certificate set up") : tr("Set up the certificate first");
}

QString RewriteSetsModel::decryptionDetail() const {
  if (!decryptionReady()) {
    return tr("Rewrite sets need a root certificate installed and trusted. Without it they install but do nothing.");
  }
  const int n = decryption_->hosts;
  return tr("HTTPS decryption is on for %1 host%2.").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

QString RewriteSetsModel::counts(const Record& record) {
  return tr("%1 rule%2 · %3 host%4")
      .arg(record.rules)
      .arg(record.rules == 1 ? QString() : QStringLiteral("s"))
      .arg(record.hosts)
      .arg(record.hosts == 1 ? QString() : QStringLiteral("s"));
}

QString RewriteSetsModel::status(const Record& record) const {
  if (record.awaitingConsent) return tr("Changed since you approved it — the approved copy keeps running until you review it.");
  if (auto it = failures_.find(record.url); it != failures_.end()) return tr("Using cached copy — %1").arg(it->second);
  return {};
}

void RewriteSetsModel::setCustomURL(const QString& text) {
  customURL_ = text;
  emit changed();
}

bool RewriteSetsModel::canAddCustom() const { return !busyID_ && !customURL_.trimmed().isEmpty(); }

void RewriteSetsModel::start(const QString& busy, const QString& url, Asking asking) {
  busyID_ = busy;
  emit changed();
  QPointer<RewriteSetsModel> self(this);
  service_.prepare(url, [self, asking](Prepared prepared) {
    if (!self) {
      return;
    }
    if (auto* consent = std::get_if<InstallConsent>(&prepared)) {
      self->ask(std::move(*consent), asking);
      return;
    }
    self->fail(tr("Could not add"), std::get<QString>(prepared));
    self->busyID_.reset();
    self->reload();
  });
}

void RewriteSetsModel::fail(const QString& title, const QString& text) {
  errorTitle_ = title;
  error_ = text;
}

void RewriteSetsModel::ask(InstallConsent consent, Asking asking) {
  if (asking.name.isEmpty() && !asking.custom) asking.name = consent.name;
  consent_ = std::move(consent);
  asking_ = std::move(asking);
  emit changed();
}

void RewriteSetsModel::add(const QString& entryID) {
  if (busyID_) return;
  for (const auto& e : catalogue_) {
    if (e.id == entryID && !e.url.isEmpty()) {
      start(e.id, e.url, Asking{e.name, e.id, false, {}});
      return;
    }
  }
}

void RewriteSetsModel::addCustom() {
  if (!canAddCustom()) return;
  start(kCustom, customURL_, Asking{{}, std::nullopt, true, {}});
}

void RewriteSetsModel::approve() {
  if (!consent_) return;
  const InstallConsent consent = std::move(*consent_);
  consent_.reset();
  const auto installed = service_.install(consent.token, asking_.name, asking_.catalogID);
  if (installed.write == EntryWrite::notWritten) {
    // The approved copy still runs; the address typed stays for another try.
    fail(asking_.url.isEmpty() ? tr("Could not add") : tr("Could not update"),
         subscribeErrorText({rewrites::SubscribeError::Kind::notWritten, {}}));
    if (!asking_.url.isEmpty()) pendingUpdates_.erase(asking_.url);
    busyID_.reset();
    asking_ = {};
    reload();
    return;
  }
  if (!asking_.url.isEmpty()) {
    pendingUpdates_.erase(asking_.url);
    failures_.erase(asking_.url);
  }
  added_ = installed.warning ? installed.summary + QStringLiteral("\n\n") + *installed.warning : installed.summary;
  if (asking_.custom) customURL_.clear();
  busyID_.reset();
  asking_ = {};
  reload();
}

void RewriteSetsModel::decline() {
  if (!consent_) return;
  // A waiting update keeps its downloads for a later review.
  if (asking_.url.isEmpty()) service_.discard(consent_->token);
  consent_.reset();
  busyID_.reset();
  asking_ = {};
  reload();
}

void RewriteSetsModel::review(const QString& recordID) {
  if (consent_ || busyID_) return;
  for (const auto& r : installed_) {
    auto it = pendingUpdates_.find(r.url);
    if (r.id != recordID || it == pendingUpdates_.end()) continue;
    busyID_ = r.id;
    ask(it->second, Asking{r.name, r.catalogID, false, r.url});
    return;
  }
}

void RewriteSetsModel::removeEntry(const QString& entryID) {
  for (const auto& e : catalogue_) {
    if (e.id != entryID) continue;
    for (const auto& r : installed_) {
      if (r.url == e.url) {
        remove(r.id);
        return;
      }
    }
  }
}

void RewriteSetsModel::remove(const QString& recordID) {
  if (busyID_ || refreshing_) return;
  if (service_.remove(recordID) == EntryWrite::notWritten) {
    fail(tr("Could not remove"),
         tr("The rewrite set could not be removed: the configuration could not be written, so nothing was changed."));
    emit changed();
    return;
  }
  reload();
}

void RewriteSetsModel::updateAll() {
  if (refreshing_ || busyID_) return;
  refreshing_ = true;
  emit changed();
  QPointer<RewriteSetsModel> self(this);
  service_.update([self](std::vector<RewriteSetService::Update> updates) {
    if (!self) return;
    for (auto& u : updates) {
      if (auto old = self->pendingUpdates_.find(u.url); old != self->pendingUpdates_.end() && u.consent) {
        self->service_.discard(old->second.token);
        self->pendingUpdates_.erase(old);
      }
      switch (u.kind) {
        case RewriteSetService::Update::Kind::unchanged:
          self->failures_.erase(u.url);
          break;
        case RewriteSetService::Update::Kind::awaitingConsent:
          self->failures_.erase(u.url);
          if (u.consent) self->pendingUpdates_.emplace(u.url, std::move(*u.consent));
          break;
        case RewriteSetService::Update::Kind::failed:
          self->failures_[u.url] = u.error;
          break;
      }
    }
    self->refreshing_ = false;
    self->reload();
  });
}

void RewriteSetsModel::clearAlerts() {
  added_.reset();
  error_.reset();
  emit changed();
}

}  // namespace vindle::app
