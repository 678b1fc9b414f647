#include "app/routing/rule_set_pages.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/platform/file_dialogs.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QColor secondary() { return palette::textSecondary(currentScheme()); }
QColor tertiary() { return palette::textTertiary(currentScheme()); }

QLabel* symbolLabel(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolIcon(symbol, colour, size).pixmap(size, size));
  return label;
}

// A symbol, then `text`, in one line.
QWidget* labelled(const QString& symbol, const QColor& symbolColour, QWidget* text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = bareLine(row, spacing::s);
  line->addWidget(symbolLabel(symbol, symbolColour, 16, row), 0, Qt::AlignTop);
  text->setParent(row);
  line->addWidget(text, 1);
  return row;
}

// A group's heading: its symbol, then its title as a section caption.
QWidget* groupHeading(const QString& symbol, const QString& title, QWidget* parent) {
  auto* heading = new QWidget(parent);
  auto* line = bareLine(heading);
  line->addWidget(symbolLabel(symbol, secondary(), 14, heading));
  line->addWidget(sectionCaption(title, heading), 1);
  return heading;
}

// Lines stacked at the leading edge, `gap` apart.
QWidget* stacked(const std::vector<QWidget*>& lines, int gap, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = bareColumn(box, gap);
  for (QWidget* w : lines) {
    w->setParent(box);
    column->addWidget(w);
  }
  return box;
}

QLabel* wrapped(const QString& text, TextStyle style, const QColor& colour, QWidget* parent) {
  QLabel* label = plainLabel(text, style, colour, parent);
  label->setWordWrap(true);
  return label;
}

// A line cut in the middle when it does not fit.
class ElidedLabel final : public QLabel {
 public:
  ElidedLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent)
      : QLabel(parent), full_(text) {
    setFont(typography(style));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
    setTextFormat(Qt::PlainText);
    setToolTip(text);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    QLabel::resizeEvent(event);
  }

 private:
  QString full_;
};

QWidget* section(const QString& title, QWidget* content, const QString& footer, QWidget* parent) {
  std::vector<QWidget*> parts;
  if (!title.isEmpty()) parts.push_back(sectionCaption(title, parent));
  parts.push_back(new Card(content, false, parent));
  if (!footer.isEmpty()) parts.push_back(wrapped(footer, TextStyle::caption, secondary(), parent));
  return stacked(parts, spacing::xs, parent);
}

QWidget* rowsBox(QWidget* parent) {
  auto* box = new QWidget(parent);
  bareColumn(box, spacing::s);
  return box;
}

void addRow(QWidget* box, QWidget* row) {
  row->setParent(box);
  static_cast<QVBoxLayout*>(box->layout())->addWidget(row);
}

QString bytesText(qint64 size) { return QObject::tr("%1 bytes").arg(size); }

// A flat "Remove" in the system's red, named for the row it removes.
QPushButton* removeButton(const QString& objectName, bool enabled, QWidget* row) {
  auto* remove = new QPushButton(QObject::tr("Remove"), row);
  remove->setObjectName(objectName);
  remove->setFlat(true);
  remove->setEnabled(enabled);
  QPalette p = remove->palette();
  p.setColor(QPalette::ButtonText, palette::systemRed(currentScheme()));
  remove->setPalette(p);
  return remove;
}

// Opens `dialog`, deleted once closed; its answer runs `accepted` or
// `declined`, in `context`.
void openForAnswer(QDialog* dialog, QObject* context, std::function<void()> accepted,
                   std::function<void()> declined) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, context,
                   [accepted = std::move(accepted), declined = std::move(declined)](int result) {
                     if (result == QDialog::Accepted) {
                       accepted();
                     } else {
                       declined();
                     }
                   });
  dialog->open();
}

// An alert with an OK button that shows `text` as it stands, deleted once
// closed; `closed` runs when it is dismissed.
QMessageBox* openPlainAlert(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& name,
                            QWidget* parent, QObject* context, std::function<void()> closed) {
  auto* alert = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  alert->setObjectName(name);
  alert->setTextFormat(Qt::PlainText);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(alert, &QMessageBox::finished, context, std::move(closed));
  alert->open();
  return alert;
}

}  // namespace

// ---- consent

ConsentDialog::ConsentDialog(const InstallConsent& c, const QString& title, const QString& confirmTitle,
                             QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("installConsent"));
  setWindowTitle(title);
  setMinimumSize(580, 520);
  auto* outer = new QVBoxLayout(this);
  QScrollArea* scroll = framelessScrollArea(this);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setSpacing(spacing::m);
  auto* heading = new QLabel(title, content);
  heading->setFont(typography(TextStyle::title));
  heading->setTextFormat(Qt::PlainText);
  column->addWidget(heading);
  if (!c.description.isEmpty()) column->addWidget(wrapped(c.description, TextStyle::body, palette::textPrimary(currentScheme()), content));
  column->addWidget(stacked({new ElidedLabel(c.source, TextStyle::caption, secondary(), content),
                             wrapped(bytesText(c.size) + QStringLiteral(" · SHA-256 ") + c.sha256, TextStyle::captionMono,
                                     secondary(), content)},
                            2, content));
  auto list = [&](const QString& sectionTitle, const QString& footer, auto fill) {
    QWidget* box = rowsBox(content);
    fill(box);
    if (!box->layout()->isEmpty()) {
      column->addWidget(section(sectionTitle, box, footer, content));
    } else {
      delete box;
    }
  };
  const QColor warn = palette::warning();
  list(tr("Will Decrypt HTTPS For"),
       tr("Vindle Proxy will decrypt traffic to these hosts so it can act on it. This requires the Vindle Proxy "
          "certificate to be installed and trusted."),
       [&](QWidget* box) {
         for (const auto& h : c.hostsAdded) {
           addRow(box, labelled(QStringLiteral("lock.open"), warn, plainLabel(h, TextStyle::caption, palette::textPrimary(currentScheme())), box));
         }
       });
  list(tr("Downloaded Code"), tr("Only this code is installed; a later download with other content waits for you again."),
       [&](QWidget* box) {
         for (const auto& s : c.scripts) {
           std::vector<QWidget*> lines{new ElidedLabel(s.url, TextStyle::body, palette::textPrimary(currentScheme()), box),
                                       wrapped(bytesText(s.size) + QStringLiteral(" · SHA-256 ") + s.sha256,
                                               TextStyle::captionMono, secondary(), box)};
           if (!s.powers.isEmpty()) {
             lines.push_back(wrapped(tr("Powers over the tunnel: %1").arg(s.powers.join(QStringLiteral(", "))),
                                     TextStyle::caption, warn, box));
           }
           addRow(box, stacked(lines, 2, box));
         }
       });
  list(tr("Scripts"), {}, [&](QWidget* box) {
    for (const auto& h : c.hooks) {
      addRow(box, stacked({plainLabel(h.title, TextStyle::body, palette::textPrimary(currentScheme())),
                           new ElidedLabel(h.detail, TextStyle::caption, secondary(), box)},
                          2, box));
    }
  });
  list(tr("URL Rewrites"), {}, [&](QWidget* box) {
    for (const auto& r : c.rewrites) {
      addRow(box, stacked({new ElidedLabel(r.title, TextStyle::captionMono, palette::textPrimary(currentScheme()), box),
                           plainLabel(r.detail, TextStyle::caption, secondary())},
                          2, box));
    }
  });
  list(tr("Routing Rules"), {}, [&](QWidget* box) {
    for (const auto& r : c.rules) addRow(box, new ElidedLabel(r, TextStyle::captionMono, palette::textPrimary(currentScheme()), box));
  });
  list(tr("Scripts Without a Source"), tr("These hooks name a script the module never provides, so they will not run."),
       [&](QWidget* box) {
         for (const auto& s : c.withoutSource) {
           addRow(box, labelled(QStringLiteral("exclamationmark.triangle"), warn, plainLabel(s, TextStyle::caption, warn), box));
         }
       });
  list(tr("Not Installed"), tr("This code could not be downloaded; its hooks will not run."), [&](QWidget* box) {
    for (const auto& f : c.failed) addRow(box, wrapped(f, TextStyle::caption, warn, box));
  });
  list(tr("Skipped"), {}, [&](QWidget* box) {
    for (const auto& w : c.warnings) addRow(box, wrapped(w, TextStyle::caption, secondary(), box));
  });
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QDialogButtonBox::Cancel);
  auto* confirm = buttons->addButton(confirmTitle, QDialogButtonBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("consentConfirm"));
  confirm->setDefault(true);
  outer->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// ---- rewrite sets

RewriteSetsPage::RewriteSetsPage(RewriteSetsModel& model, std::function<void()> openDecryption, QWidget* parent)
    : QWidget(parent), model_(model), openDecryption_(std::move(openDecryption)) {
  setObjectName(QStringLiteral("rewriteSetsPage"));
  setWindowTitle(tr("Rewrite Sets"));
  setMinimumSize(440, 560);
  QVBoxLayout* column = scrolledColumn(this, spacing::m);
  QWidget* content = column->parentWidget();
  column->addWidget(wrapped(tr("Rewrite sets remove ads and trackers inside apps and websites, in places a routing rule "
                               "cannot reach — a rule can block a whole domain, a rewrite can drop just the ad from a "
                               "page you still want."),
                            TextStyle::caption, secondary(), content));
  top_ = new QVBoxLayout;
  top_->setSpacing(spacing::m);
  column->addLayout(top_);

  auto* add = rowsBox(content);
  address_ = new QLineEdit(add);
  address_->setObjectName(QStringLiteral("rewriteAddress"));
  address_->setPlaceholderText(QStringLiteral("https://example.com/rewrite.conf"));
  addRow(add, address_);
  addAddress_ = new QPushButton(add);
  addAddress_->setObjectName(QStringLiteral("rewriteAddAddress"));
  auto* addLine = new QHBoxLayout;
  addLine->addWidget(addAddress_);
  addLine->addStretch(1);
  static_cast<QVBoxLayout*>(add->layout())->addLayout(addLine);
  column->addWidget(section(tr("Add any source"), add,
                            tr("The list below is a starting point, not a limit — paste any Quantumult X or Surge "
                               "rewrite file and it will be parsed the same way. You see the hosts it decrypts and "
                               "each script's size and SHA-256 before anything is installed."),
                            content));
  catalogue_ = new QVBoxLayout;
  catalogue_->setSpacing(spacing::m);
  column->addLayout(catalogue_);
  column->addWidget(wrapped(tr("Rewrite sets are published by their authors, not by Vindle Proxy. They are downloaded to "
                               "your device on request and remain under their own licences. Removing one takes back "
                               "only what it added."),
                            TextStyle::caption, secondary(), content));
  column->addStretch(1);

  connect(address_, &QLineEdit::textEdited, &model_, &RewriteSetsModel::setCustomURL);
  connect(address_, &QLineEdit::returnPressed, &model_, &RewriteSetsModel::addCustom);
  connect(addAddress_, &QPushButton::clicked, &model_, &RewriteSetsModel::addCustom);
  followModel(this, model_, &RewriteSetsPage::onChanged);
}

void RewriteSetsPage::onChanged() {
  if (address_->text() != model_.customURL()) address_->setText(model_.customURL());
  const bool adding = model_.busyID() == RewriteSetsModel::kCustom;
  addAddress_->setText(adding ? tr("Adding…") : tr("Add this source"));
  addAddress_->setIcon(symbolIcon(adding ? QStringLiteral("arrow.down.circle") : QStringLiteral("plus.circle"),
                                  palette::accent(currentScheme()), 16));
  addAddress_->setEnabled(model_.canAddCustom());
  fillTop();
  fillCatalogue();
  showDialogs();
}

void RewriteSetsPage::fillTop() {
  clearLayout(top_);
  QWidget* content = top_->parentWidget() ? top_->parentWidget() : this;
  if (model_.hasCurrentEntry()) {
    const bool ready = model_.decryptionReady();
    auto* row = new ClickableSurface([this] { if (openDecryption_) openDecryption_(); }, {}, content);
    row->setObjectName(QStringLiteral("decryptionStep"));
    row->setCursor(Qt::PointingHandCursor);
    auto* line = bareLine(row);
    line->addWidget(symbolLabel(ready ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                                ready ? palette::success() : palette::warning(), 22, row),
                    0, Qt::AlignTop);
    line->addWidget(stacked({plainLabel(model_.decryptionTitle(), TextStyle::body, palette::textPrimary(currentScheme())),
                             wrapped(model_.decryptionDetail(), TextStyle::caption, secondary(), row)},
                            3, row),
                    1);
    if (openDecryption_) line->addWidget(symbolLabel(QStringLiteral("chevron.right"), tertiary(), 14, row));
    top_->addWidget(section(tr("Step 1"), row, {}, content));
  }
  if (!model_.installed().empty()) {
    QWidget* box = rowsBox(content);
    for (const auto& r : model_.installed()) {
      auto* row = new QWidget(box);
      row->setObjectName(QStringLiteral("rewriteRecord.") + r.id);
      auto* line = bareLine(row);
      std::vector<QWidget*> lines{plainLabel(r.name, TextStyle::body, palette::textPrimary(currentScheme())),
                                  plainLabel(RewriteSetsModel::counts(r), TextStyle::caption, secondary())};
      if (!r.catalogID) lines.push_back(new ElidedLabel(r.url, TextStyle::caption, tertiary(), row));
      const QString status = model_.status(r);
      if (!status.isEmpty()) lines.push_back(wrapped(status, TextStyle::caption, palette::warning(), row));
      line->addWidget(stacked(lines, 3, row), 1);
      if (model_.canReview(r)) {
        auto* review = new QPushButton(tr("Review"), row);
        review->setObjectName(QStringLiteral("rewriteReview.") + r.id);
        review->setEnabled(!model_.busyID());
        connect(review, &QPushButton::clicked, this, [this, id = r.id] { model_.review(id); });
        line->addWidget(review, 0, Qt::AlignTop);
      }
      auto* remove =
          removeButton(QStringLiteral("rewriteRemove.") + r.id, !model_.busyID() && !model_.isRefreshing(), row);
      connect(remove, &QPushButton::clicked, this, [this, id = r.id] { model_.remove(id); });
      line->addWidget(remove, 0, Qt::AlignTop);
      addRow(box, row);
    }
    auto* update = new QPushButton(model_.isRefreshing() ? tr("Updating…") : tr("Update all now"), box);
    update->setObjectName(QStringLiteral("rewriteUpdateAll"));
    update->setIcon(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"), palette::accent(currentScheme()), 16));
    update->setEnabled(!model_.isRefreshing() && !model_.busyID());
    connect(update, &QPushButton::clicked, &model_, &RewriteSetsModel::updateAll);
    auto* updateLine = new QWidget(box);
    auto* h = bareLine(updateLine);
    update->setParent(updateLine);
    h->addWidget(update);
    h->addStretch(1);
    addRow(box, updateLine);
    top_->addWidget(section(tr("Installed"), box,
                            tr("Sources change often. Updating re-downloads each one; if a download fails the existing "
                               "copy is kept, and one whose content changed keeps running as you approved it until you "
                               "review the change."),
                            content));
  }
}

void RewriteSetsPage::fillCatalogue() {
  clearLayout(catalogue_);
  QWidget* content = catalogue_->parentWidget() ? catalogue_->parentWidget() : this;
  using C = RewriteSetsModel::Entry::Category;
  for (C category : {C::adBlocking, C::privacy, C::enhancement}) {
    const auto entries = model_.catalogue(category);
    if (entries.empty()) continue;
    QWidget* box = rowsBox(content);
    for (const auto& e : entries) {
      auto* row = new QWidget(box);
      auto* line = bareLine(row);
      std::vector<QWidget*> lines{plainLabel(e.name, TextStyle::body, palette::textPrimary(currentScheme())),
                                  wrapped(e.summary, TextStyle::caption, secondary(), row)};
      if (!e.affects.isEmpty()) {
        lines.push_back(labelled(QStringLiteral("lock.open"), tertiary(), wrapped(e.affects, TextStyle::caption, tertiary(), row), row));
      }
      if (!e.attribution.isEmpty()) lines.push_back(plainLabel(e.attribution, TextStyle::caption, tertiary()));
      line->addWidget(stacked(lines, 3, row), 1);
      line->addSpacing(12);
      if (model_.busyID() == e.id) {
        line->addWidget(busyBar(60, row), 0, Qt::AlignTop);
      } else if (model_.isInstalled(e)) {
        auto* remove =
            removeButton(QStringLiteral("rewriteEntryRemove.") + e.id, !model_.busyID() && !model_.isRefreshing(), row);
        connect(remove, &QPushButton::clicked, this, [this, id = e.id] { model_.removeEntry(id); });
        line->addWidget(remove, 0, Qt::AlignTop);
      } else {
        auto* add = new QPushButton(tr("Add"), row);
        add->setObjectName(QStringLiteral("rewriteEntryAdd.") + e.id);
        add->setEnabled(!model_.busyID());
        connect(add, &QPushButton::clicked, this, [this, id = e.id] { model_.add(id); });
        line->addWidget(add, 0, Qt::AlignTop);
      }
      addRow(box, row);
    }
    QWidget* title =
        groupHeading(RewriteSetsModel::categorySymbol(category), RewriteSetsModel::categoryTitle(category), content);
    catalogue_->addWidget(stacked({title, new Card(box, false, content),
                                   wrapped(RewriteSetsModel::categoryBlurb(category), TextStyle::caption, secondary(), content)},
                                  spacing::xs, content));
  }
}

void RewriteSetsPage::showDialogs() {
  if (model_.consent() && !consent_) {
    consent_ = new ConsentDialog(*model_.consent(), model_.consent()->name, tr("Install"), this);
    openForAnswer(consent_, this, [this] { model_.approve(); }, [this] { model_.decline(); });
  }
  const auto& text = model_.errorText() ? model_.errorText() : model_.addedText();
  if (text && !alert_) {
    alert_ = openPlainAlert(model_.errorText() ? QMessageBox::Warning : QMessageBox::Information,
                            model_.errorText() ? tr("Could not add") : tr("Added"), *text,
                            QStringLiteral("rewriteAlert"), this, &model_, [this] { model_.clearAlerts(); });
  }
}

// ---- override modules

OverrideModulesPage::OverrideModulesPage(OverrideModulesModel& model, QWidget* parent, FileDialogs dialogs)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
  setObjectName(QStringLiteral("overrideModulesPage"));
  setWindowTitle(tr("Modules"));
  setMinimumSize(420, 420);
  QVBoxLayout* column = scrolledColumn(this, spacing::m);
  QWidget* content = column->parentWidget();
  QWidget* box = rowsBox(content);
  struct Action {
    const char* id;
    QString title, symbol, subtitle;
    std::function<void()> run;
  };
  const Action actions[] = {
      {"importModuleFile", tr("Import from File"), QStringLiteral("folder"), tr("Open a .stoverride module"),
       [this] {
         const QString path =
             dialogs_.openFile(this, tr("Import from File"), tr("Modules (*.stoverride *.yaml *.yml *.txt);;All files (*)"));
         if (!path.isEmpty()) model_.importFile(path);
       }},
      {"importModuleURL", tr("Import from URL"), QStringLiteral("link"), tr("Fetch a module from the web"),
       [this] { openUrlPrompt(); }},
      {"pasteModule", tr("Paste Module"), QStringLiteral("doc.on.clipboard"), tr("Paste module text directly"),
       [this] { openPasteSheet(); }},
  };
  for (const auto& a : actions) {
    auto* row = new ClickableSurface(a.run, {}, box);
    row->setObjectName(QLatin1String(a.id));
    row->setCursor(Qt::PointingHandCursor);
    auto* line = bareLine(row);
    line->addWidget(symbolLabel(a.symbol, palette::brandPrimary(currentScheme()), 20, row), 0, Qt::AlignTop);
    line->addWidget(stacked({plainLabel(a.title, TextStyle::body, palette::textPrimary(currentScheme())),
                             plainLabel(a.subtitle, TextStyle::caption, secondary())},
                            2, row),
                    1);
    line->addWidget(symbolLabel(QStringLiteral("chevron.right"), tertiary(), 14, row));
    addRow(box, row);
  }
  column->addWidget(section(tr("Add a Module"), box,
                            tr("Modules are YAML files that add HTTPS decryption hosts, URL rewrites and JavaScript "
                               "hooks. Vindle Proxy reads the same .stoverride format used by Stash, so modules "
                               "published for it work here. Modules are fetched over https only."),
                            content));
  column->addWidget(sectionCaption(tr("Before You Import"), content));
  column->addWidget(wrapped(tr("A module can decrypt HTTPS for the hosts it lists and run JavaScript against that "
                               "traffic. Only import modules from a source you trust. You see the hosts and each "
                               "script's size and SHA-256 before anything changes."),
                            TextStyle::caption, secondary(), content));
  fetching_ = wrapped(tr("Reading the module and downloading its scripts…"), TextStyle::caption, secondary(), content);
  fetching_->setObjectName(QStringLiteral("moduleFetching"));
  column->addWidget(fetching_);
  column->addStretch(1);
  followModel(this, model_, &OverrideModulesPage::onChanged);
}

void OverrideModulesPage::openUrlPrompt() {
  auto* prompt = new QInputDialog(this);
  prompt->setObjectName(QStringLiteral("moduleUrlPrompt"));
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  prompt->setWindowTitle(tr("Import from URL"));
  prompt->setLabelText(tr("Module address (https)"));
  prompt->setOkButtonText(tr("Fetch"));
  prompt->setTextValue(QString());
  if (auto* field = prompt->findChild<QLineEdit*>()) field->setPlaceholderText(QStringLiteral("https://example.com/module.stoverride"));
  connect(prompt, &QInputDialog::textValueSelected, &model_, &OverrideModulesModel::fetch);
  prompt->open();
}

void OverrideModulesPage::openPasteSheet() {
  pasted_.clear();
  auto* sheet = closingSheet(this, tr("Paste Module"), QStringLiteral("modulePasteSheet"));
  sheet->resize(520, 420);
  auto* column = new QVBoxLayout(sheet);
  auto* editor = new QPlainTextEdit(sheet);
  editor->setFont(typography(TextStyle::captionMono));
  column->addWidget(editor, 1);
  auto* buttons = new QDialogButtonBox(sheet);
  buttons->addButton(QDialogButtonBox::Cancel);
  auto* parse = buttons->addButton(tr("Parse"), QDialogButtonBox::AcceptRole);
  parse->setEnabled(false);
  column->addWidget(buttons);
  connect(editor, &QPlainTextEdit::textChanged, sheet, [this, editor, parse] {
    pasted_ = editor->toPlainText();
    parse->setEnabled(OverrideModulesModel::canParse(pasted_));
  });
  connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, sheet, [this, sheet] {
    sheet->accept();
    model_.parse(pasted_);
  });
  sheet->open();
}

void OverrideModulesPage::onChanged() {
  fetching_->setVisible(model_.isFetching());
  if (model_.pending() && !preview_) {
    preview_ = new ConsentDialog(*model_.pending(), model_.previewTitle(), tr("Import"), this);
    openForAnswer(preview_, this, [this] { model_.install(); }, [this] { model_.cancel(); });
  }
  if (model_.errorMessage() && !alert_) {
    alert_ = openPlainAlert(QMessageBox::Warning, tr("Could Not Import"), *model_.errorMessage(),
                            QStringLiteral("moduleAlert"), this, &model_, [this] { model_.clearError(); });
  }
}

// ---- remote resources

RemoteResourcesPage::RemoteResourcesPage(RemoteResourcesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("remoteResourcesPage"));
  setWindowTitle(tr("Remote Resources"));
  setMinimumSize(420, 420);
  QVBoxLayout* column = scrolledColumn(this, spacing::m);
  QWidget* content = column->parentWidget();
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  update_ = new QPushButton(content);
  update_->setObjectName(QStringLiteral("updateAllProviders"));
  update_->setAccessibleName(tr("Update all providers"));
  update_->setToolTip(tr("Update all providers"));
  update_->setFlat(true);
  bar->addWidget(update_);
  column->addLayout(bar);
  body_ = rebuiltBody(column, spacing::m);
  connect(update_, &QPushButton::clicked, &model_, &RemoteResourcesModel::updateAll);
  connect(&model_, &RemoteResourcesModel::changed, this, &RemoteResourcesPage::onChanged);
  model_.load();
  refreshOnShow(this, [this] { model_.load(); });
}

void RemoteResourcesPage::onChanged() {
  update_->setText(model_.isUpdating() ? tr("Updating…") : QString());
  update_->setIcon(model_.isUpdating() ? QIcon()
                                       : symbolIcon(QStringLiteral("arrow.clockwise"), palette::accent(currentScheme()), 18));
  clearLayout(body_);
  QWidget* content = body_->parentWidget() ? body_->parentWidget() : this;
  if (model_.isEmpty()) {
    body_->addWidget(new EmptyStateView(QStringLiteral("arrow.triangle.2.circlepath"), tr("No providers"),
                                        tr("Providers are remote proxy or rule lists referenced by a Clash "
                                           "configuration. This profile doesn't use any."),
                                        {}, {}, content));
    return;
  }
  const QDateTime now = QDateTime::currentDateTime();
  auto group = [&](const QString& title, const std::vector<RemoteResourcesModel::Provider>& providers) {
    if (providers.empty()) return;
    QWidget* box = rowsBox(content);
    for (const auto& p : providers) {
      auto* row = new QWidget(box);
      row->setObjectName(QStringLiteral("provider.") + p.name);
      auto* first = new QWidget(row);
      auto* line = bareLine(first);
      line->addWidget(plainLabel(p.name, TextStyle::body, palette::textPrimary(currentScheme())), 1);
      if (auto count = RemoteResourcesModel::countText(p)) {
        line->addWidget(plainLabel(*count, TextStyle::caption, secondary()));
      } else {
        line->addWidget(new Badge(QStringLiteral("!"), palette::warning(), first));
      }
      std::vector<QWidget*> lines{first, plainLabel(p.subtitle, TextStyle::caption, secondary())};
      if (auto status = RemoteResourcesModel::statusLine(p, now)) {
        QLabel* label = wrapped(*status, TextStyle::caption,
                                RemoteResourcesModel::statusIsError(p) ? palette::warning() : tertiary(), row);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines.push_back(label);
      }
      auto* column = new QVBoxLayout(row);
      column->setContentsMargins(0, 2, 0, 2);
      column->addWidget(stacked(lines, 4, row));
      addRow(box, row);
    }
    body_->addWidget(section(title, box, {}, content));
  };
  group(tr("Proxy Providers"), model_.proxyProviders());
  group(tr("Rule Providers"), model_.ruleProviders());
}

}  // namespace vindle::app
