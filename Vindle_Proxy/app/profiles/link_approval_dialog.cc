#include "app/profiles/link_approval_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/rows.h"

namespace vindle::app {

LinkApprovalDialog::LinkApprovalDialog(const LinkApproval& request, LinkApprovalModel* model, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("linkApprovalDialog"));
  setWindowTitle(LinkApprovalModel::title(request));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::l * 2, spacing::l * 2, spacing::l * 2, spacing::l);
  layout->setSpacing(spacing::m);

  // Titles and messages carry what the link says (names, hosts, commands):
  // shown as typed, never as markup.
  auto* title = plainLabel(LinkApprovalModel::title(request), this);
  title->setObjectName(QStringLiteral("approvalTitle"));
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  title->setFont(titleFont);
  layout->addWidget(title);

  QStringList paragraphs = LinkApprovalModel::message(request).split(QStringLiteral("\n\n"));
  for (qsizetype i = 0; i < paragraphs.size(); ++i) {
    auto* label = plainLabel(paragraphs[i], this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (request.plainHttp && i + 1 == paragraphs.size()) {
      label->setObjectName(QStringLiteral("plainHttpWarning"));
      setTextColour(label, palette::warning());
      QFont bold = label->font();
      bold.setBold(true);
      label->setFont(bold);
    }
    layout->addWidget(label);
  }

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* accept = buttons->addButton(LinkApprovalModel::acceptButton(request), QDialogButtonBox::AcceptRole);
  accept->setObjectName(QStringLiteral("approveButton"));
  accept->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("declineButton"));
  layout->addSpacing(spacing::s);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  setMinimumWidth(440);
  setMaximumWidth(520);

  if (model) {
    // Escape and the window's close button reject: a decline.
    connect(this, &QDialog::accepted, model, &LinkApprovalModel::approve);
    connect(this, &QDialog::rejected, model, &LinkApprovalModel::decline);
  }
}

}  // namespace vindle::app
