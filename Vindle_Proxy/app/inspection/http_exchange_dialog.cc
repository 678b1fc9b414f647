#include "app/inspection/http_exchange_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

namespace {

}  // namespace

HttpExchangeDialog::HttpExchangeDialog(const HttpExchange& exchange, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("httpExchangeDetail"));
  setWindowTitle(tr("Details"));
  const http_inspector::Detail d = http_inspector::detail(exchange);
  auto* outer = new QVBoxLayout(this);
  QScrollArea* scroll = framelessScrollArea(this);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  const ColourScheme scheme = currentScheme();
  auto heading = [&](const QString& title) {
    layout->addWidget(plainLabel(title, TextStyle::captionBold, textSecondary(scheme), content));
  };
  auto block = [&](const QString& text, const QString& name) {
    auto* view = new QPlainTextEdit(text, content);
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setFont(monospaceFont(12));
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setMinimumHeight(80);
    layout->addWidget(view);
  };
  heading(tr("Overview"));
  auto* overview = new QWidget(content);
  auto* rows = new QVBoxLayout(overview);
  for (const auto& row : d.overview) rows->addWidget(new ValueRow(row.title, row.value, std::nullopt, overview));
  layout->addWidget(new Card(overview, false, content));
  heading(tr("Request Headers"));
  block(d.requestHeaders, QStringLiteral("requestHeaders"));
  if (d.requestBody) {
    heading(tr("Request Body"));
    block(*d.requestBody, QStringLiteral("requestBody"));
  }
  heading(tr("Response Headers"));
  block(d.responseHeaders, QStringLiteral("responseHeaders"));
  if (d.responseBody) {
    heading(tr("Response Body"));
    block(*d.responseBody, QStringLiteral("responseBody"));
  }
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  outer->addWidget(buttons);
  resize(560, 520);
  setMinimumSize(520, 420);
}

}  // namespace vindle::app
