#include "app/providers/panel_sign_in_page.h"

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

void goBack(QWidget* page) { leavePage(page); }

}  // namespace

// ---- Subscription panels ---------------------------------------------------

PanelSignInPage::PanelSignInPage(PanelSignInModel& model, std::function<void()> dismiss, QWidget* parent)
    : ProviderSignInPage(model.title(), QStringLiteral("panelSignInPage"), true, QString(), parent), model_(model) {
  if (!dismiss) dismiss = [this] { goBack(this); };
  connect(&model_, &PanelSignInModel::dismissRequested, this, std::move(dismiss));
  follow(model_);
}

void PanelSignInPage::build(QWidget* content) {
  const bool busy = model_.busy();
  QVBoxLayout* out = column();
  out->addWidget(sectionCaption(tr("Panel address"), content));
  auto* address = formField(model_.panelAddress(), QStringLiteral("panel.address"), QStringLiteral("panel.example.com"),
                            false, !busy, content);
  connect(address, &QLineEdit::textEdited, &model_, &PanelSignInModel::setPanelAddress);
  out->addWidget(address);
  out->addWidget(wrapped(secondaryText(
      QStringLiteral("Just the address you sign in at. If you leave off https://, it is added for you."), content)));

  addSectionCaption(out, tr("Your account on that panel"), content);
  auto* email = formField(model_.email(), QStringLiteral("panel.email"), QStringLiteral("you@example.com"), false,
                          !busy, content);
  connect(email, &QLineEdit::textEdited, &model_, &PanelSignInModel::setEmail);
  out->addWidget(email);
  auto* password = formField(model_.password(), QStringLiteral("panel.password"), tr("Password"), true, !busy, content);
  connect(password, &QLineEdit::textEdited, &model_, &PanelSignInModel::setPassword);
  out->addWidget(password);
  out->addWidget(wrapped(secondaryText(
      QStringLiteral("Your password is sent to the panel over HTTPS to sign in, and is not stored on this device."),
      content)));
  addError(model_.error(), content);
  submitRow(out, tr("Sign in and import"), QStringLiteral("panel.signIn"), busy, model_.canSubmit(),
            {address, email, password}, [this] { model_.signIn(); }, content);
}
}  // namespace vindle::app
