#include "app/profiles/profile_import_sheet.h"

#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/profiles/config/config_section_pages.h"
#include "app/platform/file_dialogs.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/profiles/profile_widgets.h"
#include "app/servers/qr_scan_panel.h"
#include "app/shell/rows.h"
#include "app/profiles/yaml_viewer_page.h"

namespace vindle::app {

using namespace palette;

namespace {

QWidget* group(const QString& header, QWidget* parent, QVBoxLayout*& body) {
  auto* box = new QWidget(parent);
  body = bareColumn(box, 8);
  if (!header.isEmpty()) body->addWidget(sectionHeader(header, box));
  return box;
}

}  // namespace

// The sheet -----------------------------------------------------------------

void ProfileImportSheet::setProvider(const QString& name, const std::optional<QString>& urlHint) {
  model_.setProvider(name, urlHint);
  setWindowTitle(model_.title());
  title_->setText(model_.title());
  link_->setPlaceholderText(model_.linkPlaceholder());
}

ProfileImportSheet::ProfileImportSheet(ProfileService& service, ToastCenter& toasts, QString prefilledLink,
                                       std::function<void(const ProfileImportReport&)> onImported, QWidget* parent,
                                       FileDialogs files)
    : QDialog(parent), model_(service, std::move(prefilledLink), std::move(onImported)), service_(service),
      toasts_(toasts), files_(files) {
  setObjectName(QStringLiteral("profileImportSheet"));
  setWindowTitle(model_.title());
  setMinimumSize(620, 560);
  auto* outer = bareColumn(this);
  pages_ = new QStackedWidget(this);
  outer->addWidget(pages_);

  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(16);

  addHeader(form, column);
  addErrorSection(form, column);
  addProgressSection(form, column);
  addLinkGroup(form, column);
  QAbstractButton* paste = addOtherSources(form, column);
  addCreateGroup(form, column);
  addPasteSection(form, column, paste);
  addAdvanced(form, column);
  pages_->addWidget(framelessScrollArea(pages_, form));

  connect(&model_, &ImportSheetModel::changed, this, &ProfileImportSheet::refresh);
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &ProfileImportSheet::refresh);
  refresh();
  refreshOnShow(this, [this] { model_.appeared(); });
}

void ProfileImportSheet::addHeader(QWidget* form, QVBoxLayout* column) {
  auto* top = new QHBoxLayout;
  auto* cancel = new QPushButton(tr("Cancel"), form);
  cancel->setObjectName(QStringLiteral("cancelImport"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  top->addWidget(cancel);
  top->addStretch(1);
  title_ = textLabel(model_.title(), TextStyle::headline, std::nullopt, form);
  title_->setObjectName(QStringLiteral("importTitle"));
  top->addWidget(title_);
  top->addStretch(1);
  column->addLayout(top);
}

void ProfileImportSheet::addErrorSection(QWidget* form, QVBoxLayout* column) {
  const ColourScheme scheme = currentScheme();
  errorSection_ = new QWidget(form);
  errorSection_->setObjectName(QStringLiteral("importError"));
  {
    auto* c = bareColumn(errorSection_, 12);
    errorText_ = textLabel(QString(), TextStyle::body, systemRed(scheme), errorSection_);
    errorText_->setObjectName(QStringLiteral("importErrorText"));
    c->addWidget(errorText_);
    auto* buttons = new QHBoxLayout;
    auto* retry = new QPushButton(tr("Retry"), errorSection_);
    retry->setObjectName(QStringLiteral("retryImport"));
    retry->setFlat(true);
    auto* clear = new QPushButton(tr("Clear"), errorSection_);
    clear->setObjectName(QStringLiteral("clearImport"));
    clear->setFlat(true);
    connect(retry, &QPushButton::clicked, &model_, &ImportSheetModel::importLink);
    connect(clear, &QPushButton::clicked, &model_, &ImportSheetModel::clearError);
    buttons->addWidget(retry);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    c->addLayout(buttons);
  }
  column->addWidget(errorSection_);
}

void ProfileImportSheet::addProgressSection(QWidget* form, QVBoxLayout* column) {
  const ColourScheme scheme = currentScheme();
  progressSection_ = new QWidget(form);
  progressSection_->setObjectName(QStringLiteral("importProgress"));
  {
    auto* c = bareColumn(progressSection_, 8);
    progress_ = new QProgressBar(progressSection_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    c->addWidget(progress_);
    stage_ = textLabel(QString(), TextStyle::caption, textSecondary(scheme), progressSection_);
    stage_->setObjectName(QStringLiteral("importStage"));
    c->addWidget(stage_);
  }
  column->addWidget(progressSection_);
}

void ProfileImportSheet::addLinkGroup(QWidget* form, QVBoxLayout* column) {
  QVBoxLayout* body = nullptr;
  column->addWidget(group(tr("Subscription link"), form, body));
  link_ = new QLineEdit(form);
  link_->setObjectName(QStringLiteral("subscriptionLink"));
  link_->setPlaceholderText(model_.linkPlaceholder());
  body->addWidget(link_);
  import_ = actionRow(QStringLiteral("arrow.down.circle.fill"), tr("Import"), tr("Download and parse the configuration"),
                      QStringLiteral("importLink"), form);
  body->addWidget(import_);
  connect(link_, &QLineEdit::textEdited, &model_, &ImportSheetModel::setLink);
  connect(link_, &QLineEdit::returnPressed, &model_, &ImportSheetModel::importLink);
  connect(import_, &QAbstractButton::clicked, &model_, &ImportSheetModel::importLink);
}

// Gives the "Paste Config Text" row, which opens the pasted text's field.
QAbstractButton* ProfileImportSheet::addOtherSources(QWidget* form, QVBoxLayout* column) {
  QVBoxLayout* body = nullptr;
  column->addWidget(group(tr("Other sources"), form, body));
  clipboard_ = actionRow(QStringLiteral("doc.on.clipboard"), tr("From Clipboard"), QString(), QStringLiteral("fromClipboard"), form);
  body->addWidget(clipboard_);
  connect(clipboard_, &QAbstractButton::clicked, this,
          [this] { model_.importClipboard(QGuiApplication::clipboard()->text()); });
  QAbstractButton* paste = actionRow(QStringLiteral("text.alignleft"), tr("Paste Config Text"),
                          tr("Paste a whole YAML or a list of share links"), QStringLiteral("pasteConfig"), form);
  body->addWidget(paste);
  auto* qr = actionRow(QStringLiteral("qrcode.viewfinder"), tr("Scan QR Code"), QString(), QStringLiteral("scanQR"), form);
  body->addWidget(qr);
  connect(qr, &QAbstractButton::clicked, this, [this] {
    // No judgement here: the sheet's import says what the text was.
    auto text = scanQRCode(this, tr("Scan QR Code"), {}, files_, clipboardQRPicture());
    if (!text) return;
    model_.importScanned(*text);
  });
  auto* file = actionRow(QStringLiteral("folder"), tr("Import File"), QStringLiteral(".yaml .yml .conf .txt .json"),
                         QStringLiteral("importFile"), form);
  body->addWidget(file);
  connect(file, &QAbstractButton::clicked, this, [this] {
    const QString path =
        files_.openFile(this, tr("Import File"), tr("Profiles (*.yaml *.yml *.conf *.txt *.json);;All files (*)"));
    model_.importFile(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
  });

  auto* curated = actionRow(QStringLiteral("star.fill"), tr("Curated Rules"), tr("Start from a well-known public ruleset"),
                            QStringLiteral("openCuratedRules"), form);
  body->addWidget(curated);
  connect(curated, &QAbstractButton::clicked, this, &ProfileImportSheet::showCuratedRules);

  return paste;
}

void ProfileImportSheet::addCreateGroup(QWidget* form, QVBoxLayout* column) {
  QVBoxLayout* body = nullptr;
  column->addWidget(group(tr("Create"), form, body));
  create_ = actionRow(QStringLiteral("doc.badge.plus"), tr("Create an Empty Configuration"),
                      tr("Start from nothing and build it with the rule editors"), QStringLiteral("createEmpty"), form);
  body->addWidget(create_);
  connect(create_, &QAbstractButton::clicked, this, [this] {
    QInputDialog prompt(this);
    prompt.setWindowTitle(tr("New Configuration"));
    prompt.setLabelText(tr("Creates an empty configuration you can build up with the rule, hosts and rewrite "
                           "editors.\n\nName"));
    prompt.setTextValue(tr("New Configuration"));
    prompt.setOkButtonText(tr("Create"));
    if (prompt.exec() == QDialog::Accepted) model_.createEmptyConfiguration(prompt.textValue());
  });
}

void ProfileImportSheet::addPasteSection(QWidget* form, QVBoxLayout* column, QAbstractButton* paste) {
  QVBoxLayout* body = nullptr;
  pasteSection_ = group(tr("Config text"), form, body);
  pasted_ = new QPlainTextEdit(pasteSection_);
  pasted_->setObjectName(QStringLiteral("pastedText"));
  pasted_->setFont(monospaceFont(textPixelSize(TextStyle::caption)));
  pasted_->setMinimumHeight(140);
  body->addWidget(pasted_);
  importPasted_ = new QPushButton(tr("Import pasted text"), pasteSection_);
  importPasted_->setObjectName(QStringLiteral("importPasted"));
  body->addWidget(importPasted_, 0, Qt::AlignLeft);
  pasteSection_->setVisible(false);
  column->addWidget(pasteSection_);
  connect(paste, &QAbstractButton::clicked, this, [this] {
    pasteSection_->setVisible(!pasteSection_->isVisible());
    if (!pasteSection_->isVisible()) return;
    // The field opens below the fold: brought into view, ready for Ctrl+V.
    pasted_->setFocus();
    QTimer::singleShot(0, pasteSection_, [this] {
      for (QWidget* w = pasteSection_->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
          area->ensureWidgetVisible(pasteSection_, 0, 0);
          break;
        }
      }
    });
  });
  connect(pasted_, &QPlainTextEdit::textChanged, this, [this] { model_.setPastedText(pasted_->toPlainText()); });
  connect(importPasted_, &QPushButton::clicked, &model_, &ImportSheetModel::importPasted);
}

void ProfileImportSheet::addAdvanced(QWidget* form, QVBoxLayout* column) {
  const ColourScheme scheme = currentScheme();
  auto* advanced = new QWidget;
  {
    auto* c = bareColumn(advanced);
    auto* uaRow = new QHBoxLayout;
    uaRow->addWidget(new QLabel(tr("User-Agent"), advanced));
    uaRow->addStretch(1);
    auto* agents = new QComboBox(advanced);
    agents->setObjectName(QStringLiteral("userAgent"));
    for (const auto& [label, value] : ImportSheetModel::userAgentPresets()) agents->addItem(label, value);
    connect(agents, &QComboBox::currentIndexChanged, this,
            [this, agents](int) { model_.setUserAgent(agents->currentData().toString()); });
    uaRow->addWidget(agents);
    c->addLayout(uaRow);
    auto* viaRow = new QHBoxLayout;
    viaRow->addWidget(new QLabel(tr("Fetch via"), advanced));
    viaRow->addStretch(1);
    fetchVia_ = new QComboBox(advanced);
    fetchVia_->setObjectName(QStringLiteral("fetchVia"));
    fetchVia_->addItem(tr("Direct"), QStringLiteral("DIRECT"));
    for (const auto& tag : model_.fetchGroups()) fetchVia_->addItem(tag, tag);
    connect(fetchVia_, &QComboBox::currentIndexChanged, this,
            [this](int) { model_.setFetchVia(fetchVia_->currentData().toString()); });
    viaRow->addWidget(fetchVia_);
    viaRow->addWidget(new HelpButton(tr("Fetch via"),
                                     tr("Choose which policy downloads the subscription. Use a proxy group when your "
                                        "provider's link is blocked on your current network."),
                                     advanced));
    c->addLayout(viaRow);
  }
  column->addWidget(new DisclosureGroup(tr("Advanced"), advanced, false, form));
  column->addWidget(textLabel(tr("Vindle reads Clash and Stash YAML, Surge profiles, and plain share links. Everything "
                                 "stays on device."),
                              TextStyle::caption, textSecondary(scheme), form));
  column->addStretch(1);
}

void ProfileImportSheet::refresh() {
  errorSection_->setVisible(model_.errorMessage().has_value());
  errorText_->setText(model_.errorMessage().value_or(QString()));
  const bool importing = model_.isImporting();
  progressSection_->setVisible(importing);
  const auto stage = model_.stage();
  progress_->setValue(int(ImportSheetModel::progressFraction(stage) * 1000));
  stage_->setText(ImportSheetModel::stageText(stage));
  progressSection_->setAccessibleName(ImportSheetModel::progressLabel(stage));
  if (link_->text() != model_.link()) link_->setText(model_.link());
  import_->setEnabled(model_.canImportLink());
  create_->setEnabled(!importing);
  importPasted_->setEnabled(model_.canImportPasted());
  if (pasted_->toPlainText() != model_.pastedText()) {
    QSignalBlocker block(pasted_);
    pasted_->setPlainText(model_.pastedText());
  }
  auto candidate = ImportSheetModel::clipboardCandidate(QGuiApplication::clipboard()->text());
  clipboard_->setVisible(candidate.has_value());
  if (candidate) clipboard_->setSubtitle(candidate->subtitle);
  if (model_.showReport() && model_.report() && (!reportModel_ || reportModel_->report().profileID !=
                                                                       model_.report()->profileID))
    showReport();
}

// The curated files pushed over the form: a pick fills the link field with
// the file's address (the person still presses Import); a pick or Back
// returns to the form.
void ProfileImportSheet::showCuratedRules() {
  if (curatedPage_) return;
  curatedPage_ = new QWidget(pages_);
  curatedPage_->setObjectName(QStringLiteral("curatedRulesSheetPage"));
  auto* column = bareColumn(curatedPage_);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(20, 16, 20, 0);
  auto* back = new QPushButton(tr("Back"), curatedPage_);
  back->setObjectName(QStringLiteral("curatedRulesBack"));
  top->addWidget(back);
  top->addStretch(1);
  column->addLayout(top);
  auto leave = [this] {
    if (!curatedPage_) return;
    pages_->setCurrentIndex(0);
    pages_->removeWidget(curatedPage_);
    curatedPage_->deleteLater();
    curatedPage_ = nullptr;
    setWindowTitle(model_.title());
  };
  column->addWidget(new CuratedRulesPage(
      [this, leave](const QString&, const QString& url) {
        leave();
        model_.setLink(url);
      },
      curatedPage_));
  connect(back, &QPushButton::clicked, this, leave);
  pages_->addWidget(curatedPage_);
  pages_->setCurrentWidget(curatedPage_);
  setWindowTitle(tr("Curated Rules"));
}

void ProfileImportSheet::showReport() {
  if (reportPage_) {
    pages_->removeWidget(reportPage_);
    reportPage_->deleteLater();
  }
  reportModel_ = std::make_unique<ImportReportModel>(*model_.report(), service_, toasts_, [this] { accept(); });
  reportPage_ = new ImportReportPage(*reportModel_, service_, toasts_, pages_);
  pages_->addWidget(reportPage_);
  pages_->setCurrentWidget(reportPage_);
  setWindowTitle(tr("Import Report"));
}

}  // namespace vindle::app
