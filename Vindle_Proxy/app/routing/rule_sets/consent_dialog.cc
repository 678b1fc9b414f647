#include "app/routing/rule_sets/consent_dialog.h"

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
#include "app/routing/rule_sets/elided_label.h"
#include "app/routing/rule_sets/rule_set_rows.h"

namespace vindle::app {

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
  if (!c.description.isEmpty()) column->addWidget(rule_sets::wrapped(c.description, TextStyle::body, palette::textPrimary(currentScheme()), content));
  column->addWidget(rule_sets::stacked({new rule_sets::ElidedLabel(c.source, TextStyle::caption, rule_sets::secondary(), content),
                             rule_sets::wrapped(rule_sets::bytesText(c.size) + QStringLiteral(" · SHA-256 ") + c.sha256, TextStyle::captionMono,
                                     rule_sets::secondary(), content)},
                            2, content));
  auto list = [&](const QString& sectionTitle, const QString& footer, auto fill) {
    QWidget* box = rule_sets::rowsBox(content);
    fill(box);
    if (!box->layout()->isEmpty()) {
      column->addWidget(rule_sets::section(sectionTitle, box, footer, content));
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
           rule_sets::addRow(box, rule_sets::labelled(QStringLiteral("lock.open"), warn, plainLabel(h, TextStyle::caption, palette::textPrimary(currentScheme())), box));
         }
       });
  list(tr("Downloaded Code"), tr("Only this code is installed; a later download with other content waits for you again."),
       [&](QWidget* box) {
         for (const auto& s : c.scripts) {
           std::vector<QWidget*> lines{new rule_sets::ElidedLabel(s.url, TextStyle::body, palette::textPrimary(currentScheme()), box),
                                       rule_sets::wrapped(rule_sets::bytesText(s.size) + QStringLiteral(" · SHA-256 ") + s.sha256,
                                               TextStyle::captionMono, rule_sets::secondary(), box)};
           if (!s.powers.isEmpty()) {
             lines.push_back(rule_sets::wrapped(tr("Powers over the tunnel: %1").arg(s.powers.join(QStringLiteral(", "))),
                                     TextStyle::caption, warn, box));
           }
           rule_sets::addRow(box, rule_sets::stacked(lines, 2, box));
         }
       });
  list(tr("Scripts"), {}, [&](QWidget* box) {
    for (const auto& h : c.hooks) {
      rule_sets::addRow(box, rule_sets::stacked({plainLabel(h.title, TextStyle::body, palette::textPrimary(currentScheme())),
                           new rule_sets::ElidedLabel(h.detail, TextStyle::caption, rule_sets::secondary(), box)},
                          2, box));
    }
  });
  list(tr("URL Rewrites"), {}, [&](QWidget* box) {
    for (const auto& r : c.rewrites) {
      rule_sets::addRow(box, rule_sets::stacked({new rule_sets::ElidedLabel(r.title, TextStyle::captionMono, palette::textPrimary(currentScheme()), box),
                           plainLabel(r.detail, TextStyle::caption, rule_sets::secondary())},
                          2, box));
    }
  });
  list(tr("Routing Rules"), {}, [&](QWidget* box) {
    for (const auto& r : c.rules) rule_sets::addRow(box, new rule_sets::ElidedLabel(r, TextStyle::captionMono, palette::textPrimary(currentScheme()), box));
  });
  list(tr("Scripts Without a Source"), tr("These hooks name a script the module never provides, so they will not run."),
       [&](QWidget* box) {
         for (const auto& s : c.withoutSource) {
           rule_sets::addRow(box, rule_sets::labelled(QStringLiteral("exclamationmark.triangle"), warn, plainLabel(s, TextStyle::caption, warn), box));
         }
       });
  list(tr("Not Installed"), tr("This code could not be downloaded; its hooks will not run."), [&](QWidget* box) {
    for (const auto& f : c.failed) rule_sets::addRow(box, rule_sets::wrapped(f, TextStyle::caption, warn, box));
  });
  list(tr("Skipped"), {}, [&](QWidget* box) {
    for (const auto& w : c.warnings) rule_sets::addRow(box, rule_sets::wrapped(w, TextStyle::caption, rule_sets::secondary(), box));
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

}  // namespace vindle::app
