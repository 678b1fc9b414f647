#include "app/providers/provider_sign_in_page.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QClipboard>
#include <QComboBox>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QPixmap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "providers/connect_link.h"
#include "app/providers/sign_in_rows.h"

namespace vindle::app {

using namespace sign_in_rows;

namespace {

// Keeps the focused line edit (and its cursor) across a rebuild of the page.
class FocusKeeper {
 public:
  explicit FocusKeeper(QWidget* page) : page_(page) {
    if (auto* edit = qobject_cast<QLineEdit*>(page->focusWidget())) {
      name_ = edit->objectName();
      cursor_ = edit->cursorPosition();
    }
  }
  void restore() const {
    if (name_.isEmpty()) return;
    if (auto* edit = page_->findChild<QLineEdit*>(name_)) {
      // A layout shows a widget added to it only later (queued); until then
      // the focus, and the keys typed meanwhile, would go nowhere.
      edit->show();
      edit->setFocus();
      edit->setCursorPosition(cursor_);
    }
  }

 private:
  QWidget* page_;
  QString name_;
  int cursor_ = 0;
};

}  // namespace

// ---- Sign-in pages ---------------------------------------------------------

QString providersFileNotice(const QString& vendor, const char* key) {
  return QObject::tr("%1 is not configured on this computer. Its service address is set in "
                     "/etc/vindleproxy/providers.json (\"%2\").")
      .arg(vendor, QString::fromLatin1(key));
}

ProviderSignInPage::ProviderSignInPage(const QString& vendor, const QString& name, bool configured,
                                       const QString& notice, QWidget* parent)
    : QWidget(parent), vendor_(vendor), notice_(notice), configured_(configured) {
  setObjectName(name);
  setWindowTitle(vendor);
  setMinimumSize(520, 600);
  column_ = scrolledColumn(this);
}

void ProviderSignInPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (restored_ || !configured_) return;
  restored_ = true;
  restore();
}

void ProviderSignInPage::rebuild() {
  FocusKeeper focus(this);
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  column_->addWidget(pageTitle(vendor_, content));
  if (!configured_) {
    column_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), notice_, palette::warning(),
                                  QStringLiteral("notConfigured"), content));
  }
  build(content);
  column_->addStretch(1);
  // Every key typed rebuilds the form: the next key or click may already be
  // on its way.
  showLaidOutNow(column_);
  focus.restore();
}

void ProviderSignInPage::addError(const std::optional<QString>& error, QWidget* content) {
  if (!error) return;
  column_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), *error, palette::systemRed(currentScheme()),
                                QStringLiteral("error"), content));
}
}  // namespace vindle::app
