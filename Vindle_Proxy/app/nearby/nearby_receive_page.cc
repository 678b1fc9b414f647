#include "app/nearby/nearby_receive_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/nearby/nearby_faces.h"
#include "app/servers/qr_code.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

// A numbered step: the number in a brand-coloured circle, then the text.
QWidget* step(int number, QLabel** textOut, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setMaximumWidth(760);
  auto* layout = bareLine(row, 16);
  auto* badge = new QLabel(row);
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(palette::brandPrimary(currentScheme()));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(0, 0, 40, 40);
    painter.setPen(Qt::white);
    painter.setFont(typography(TextStyle::headline));
    painter.drawText(QRect(0, 0, 40, 40), Qt::AlignCenter, QString::number(number));
  }
  badge->setPixmap(pixmap);
  badge->setFixedSize(40, 40);
  auto* label = plainLabel(QString(), row);  // may name a peer's device
  label->setFont(typography(TextStyle::body));
  label->setWordWrap(true);
  layout->addWidget(badge, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  *textOut = label;
  return row;
}

// The PIN card: a rounded panel in the surface colour of the scheme in force.
class PinCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::surface(currentScheme()));
    painter.drawRoundedRect(QRectF(rect()), 24, 24);
  }
};

}  // namespace

NearbyReceivePage::NearbyReceivePage(std::unique_ptr<nearby::NearbyTransfer> transfer,
                                     NearbyReceiveModel::Store store, QWidget* parent)
    : QWidget(parent),
      transfer_(std::move(transfer)),
      model_(std::make_unique<NearbyReceiveModel>(*transfer_, std::move(store))) {
  const ColourScheme scheme = currentScheme();
  // The page scrolls on a short window (never squeezing the card with the
  // PIN and the code); its button stays below, in view.
  auto* outer = bareColumn(this);
  auto* content = new QWidget(this);
  QScrollArea* scroll = framelessScrollArea(this, content);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll, 1);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(48, 24, 48, 8);
  layout->setSpacing(20);

  auto* header = new QVBoxLayout;
  header->setSpacing(8);
  header->addWidget(centredSymbol(QStringLiteral("wave.3.right"), palette::brandPrimary(scheme), 48, content));
  header->addWidget(centredLabel(tr("Receive a Server"), TextStyle::title, content));
  header->addWidget(
      centredLabel(tr("Add a server sent from another device on your network — no typing required."),
                   TextStyle::subheadline, content, true));
  layout->addLayout(header);

  faces_ = new QStackedWidget(content);
  // Pairing.
  auto* pairing = new QWidget(faces_);
  auto* pairingLayout = new QVBoxLayout(pairing);
  pairingLayout->setContentsMargins(0, 0, 0, 0);
  pairingLayout->setSpacing(12);
  for (int i = 1; i <= 3; ++i) {
    QLabel* label = nullptr;
    pairingLayout->addWidget(step(i, &label, pairing));
    steps_ << label;
  }
  pairingLayout->addSpacing(8);
  // The card: the PIN beside the code to scan, each with its caption.
  auto* card = new PinCard(pairing);
  card->setObjectName(QStringLiteral("pinCard"));
  auto* cardLayout = new QHBoxLayout(card);
  cardLayout->setContentsMargins(40, 24, 40, 24);
  cardLayout->setSpacing(40);
  auto* pinColumn = new QVBoxLayout;
  pinColumn->setSpacing(8);
  pinColumn->addStretch(1);
  pinColumn->addWidget(centredLabel(tr("PIN"), TextStyle::caption, card, true));
  pin_ = new QLabel(card);
  pin_->setObjectName(QStringLiteral("nearbyPin"));
  pin_->setFont(pinFont(64));
  pin_->setAlignment(Qt::AlignCenter);
  // As wide as a PIN from the start: the card keeps its size when it comes.
  pin_->setMinimumWidth(pin_->fontMetrics().horizontalAdvance(QStringLiteral("000 000")));
  setTextColour(pin_, palette::brandPrimary(scheme));
  pinColumn->addWidget(pin_);
  pinColumn->addStretch(1);
  cardLayout->addLayout(pinColumn);
  // The code's column as wide as the code, its caption wrapped to it.
  auto* codeColumn = new QWidget(card);
  codeColumn->setFixedWidth(200);
  auto* qrColumn = new QVBoxLayout(codeColumn);
  qrColumn->setContentsMargins(0, 0, 0, 0);
  qrColumn->setSpacing(8);
  qr_ = new QLabel(codeColumn);
  qr_->setObjectName(QStringLiteral("nearbyQr"));
  qr_->setFixedSize(180, 180);
  qr_->setScaledContents(true);
  qrColumn->addWidget(qr_, 0, Qt::AlignHCenter);
  qrCaption_ = centredLabel(tr("…or scan this code from the other device"), TextStyle::caption, codeColumn, true);
  qrCaption_->setObjectName(QStringLiteral("nearbyQrCaption"));
  // Its wrapped height at that width (the centred card is laid out at its
  // size hint, which knows nothing of wrapping).
  qrCaption_->setMinimumHeight(qrCaption_->heightForWidth(codeColumn->width()));
  qrColumn->addWidget(qrCaption_);
  cardLayout->addWidget(codeColumn);
  pairingLayout->addWidget(card, 0, Qt::AlignHCenter);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(12);
  statusRow->addStretch();
  auto* busy = new QProgressBar(pairing);
  busy->setRange(0, 0);
  busy->setMaximumWidth(80);
  busy->setTextVisible(false);
  status_ = centredLabel(QString(), TextStyle::subheadline, pairing, true);
  status_->setWordWrap(false);
  statusRow->addWidget(busy);
  statusRow->addWidget(status_);
  statusRow->addStretch();
  pairingLayout->addLayout(statusRow);
  faces_->addWidget(pairing);

  QPushButton* unused = nullptr;
  faces_->addWidget(outcomePanel(faces_, QStringLiteral("checkmark.circle"), palette::success(), 80, &successTitle_,
                                 &names_, &unused, QString()));
  QPushButton* again = addFailureFace(faces_, tr("Transfer Failed"), tr("Try Again"), &failure_);

  layout->addWidget(faces_);
  layout->addStretch();
  bottom_ = new QPushButton(this);
  bottom_->setObjectName(QStringLiteral("nearbyBottom"));
  bottom_->setFont(typography(TextStyle::headline));
  bottom_->setMaximumWidth(320);
  outer->addSpacing(8);
  outer->addWidget(bottom_, 0, Qt::AlignHCenter);
  outer->addSpacing(20);

  connect(bottom_, &QPushButton::clicked, model_.get(), &NearbyReceiveModel::finish);
  followTransfer(this, model_, again, [this] { refresh(); });
}

NearbyReceivePage::~NearbyReceivePage() { endTransfer(model_); }

void NearbyReceivePage::refresh() {
  switch (model_->face()) {
    case NearbyReceiveModel::Face::pairing: faces_->setCurrentIndex(0); break;
    case NearbyReceiveModel::Face::success: faces_->setCurrentIndex(1); break;
    case NearbyReceiveModel::Face::failure: faces_->setCurrentIndex(2); break;
  }
  auto texts = model_->stepTexts();
  for (int i = 0; i < steps_.size() && i < texts.size(); ++i) steps_[i]->setText(texts[i]);
  pin_->setText(model_->pinText());
  QString pairing = model_->pairingText();
  if (pairing != shownPairing_) {
    shownPairing_ = pairing;
    auto image = pairing.isEmpty() ? std::nullopt : makeQRImage(pairing, 12);
    qr_->setPixmap(image ? QPixmap::fromImage(*image) : QPixmap());
    qr_->setVisible(image.has_value());
    qrCaption_->setVisible(image.has_value());
  }
  status_->setText(model_->statusText());
  successTitle_->setText(model_->successTitle());
  names_->setText(model_->namesLine());
  names_->setVisible(!model_->namesLine().isEmpty());
  failure_->setText(model_->failureMessage());
  bottom_->setText(model_->bottomButtonText());
}

}  // namespace vindle::app
