#include "app/nearby/nearby_faces.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"

namespace vindle::app {

TransferLifetime::TransferLifetime(QWidget* page, std::function<void()> start, std::function<void()> stop)
    : QObject(page), page_(page), start_(std::move(start)), stop_(std::move(stop)) {
  page->installEventFilter(this);
}

bool TransferLifetime::eventFilter(QObject* watched, QEvent* event) {
  if (watched != page_ || event->spontaneous()) return false;
  if (event->type() == QEvent::Show && !started_) {
    started_ = true;
    start_();
  } else if (event->type() == QEvent::Hide && started_) {
    started_ = false;
    stop_();
  }
  return false;
}

QWidget* outcomePanel(QWidget* parent, const QString& symbolName, const QColor& colour, int size, QLabel** title,
                      QLabel** line, QPushButton** button, const QString& buttonText) {
  auto* panel = new QWidget(parent);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(32, 32, 32, 32);
  layout->setSpacing(16);
  layout->addWidget(centredSymbol(symbolName, colour, size, panel));
  *title = centredLabel(QString(), TextStyle::headline, panel);
  *line = centredLabel(QString(), TextStyle::subheadline, panel, true);
  (*line)->setTextFormat(Qt::PlainText);  // a peer's refusal, a device's name
  layout->addWidget(*title);
  layout->addWidget(*line);
  *button = new QPushButton(buttonText, panel);
  (*button)->setVisible(!buttonText.isEmpty());
  layout->addSpacing(12);
  layout->addWidget(*button, 0, Qt::AlignHCenter);
  layout->addStretch();
  return panel;
}

QPushButton* addFailureFace(QStackedWidget* faces, const QString& title, const QString& again, QLabel** reason) {
  QLabel* failedTitle = nullptr;
  QPushButton* button = nullptr;
  faces->addWidget(outcomePanel(faces, QStringLiteral("exclamationmark.triangle"), palette::warning(), 72,
                                &failedTitle, reason, &button, again));
  failedTitle->setText(title);
  return button;
}

QFont pinFont(int size) {
  QFont font(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(size);
  font.setBold(true);
  return font;
}

}  // namespace vindle::app
