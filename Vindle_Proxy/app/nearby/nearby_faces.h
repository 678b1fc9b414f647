#pragma once

// What the nearby transfer's pages share: the result faces, the PIN's
// typeface, and how a page follows its transfer model (started while the page
// is shown, stopped when it goes).

#include <QObject>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>

#include "app/shell/rows.h"

class QColor;
class QEvent;
class QFont;
class QLabel;
class QStackedWidget;
class QWidget;

namespace vindle::app {

// Starts the transfer when the page appears and stops it when the page goes
// away (a minimised window is neither).
class TransferLifetime : public QObject {
 public:
  TransferLifetime(QWidget* page, std::function<void()> start, std::function<void()> stop);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* page_;
  std::function<void()> start_;
  std::function<void()> stop_;
  bool started_ = false;
};

// A result panel: a symbol, a title, a line under it and one button.
QWidget* outcomePanel(QWidget* parent, const QString& symbolName, const QColor& colour, int size, QLabel** title,
                      QLabel** line, QPushButton** button, const QString& buttonText);

// The face of a failed transfer: a warning under `title`, the reason (into
// `reason`) and a button `again`; returns that button.
QPushButton* addFailureFace(QStackedWidget* faces, const QString& title, const QString& again, QLabel** reason);

// The PIN's bold fixed-pitch face at `size` pixels.
QFont pinFont(int size);

// What both pages do with their model: `again` tries again, a finished
// transfer leaves the page (back to where it was opened), every change runs
// `refresh`, and the transfer runs while the page is shown. Refreshes once now.
template <class Model>
void followTransfer(QWidget* page, const std::unique_ptr<Model>& model, QPushButton* again,
                    const std::function<void()>& refresh) {
  QObject::connect(again, &QPushButton::clicked, model.get(), &Model::tryAgain);
  QObject::connect(model.get(), &Model::closeRequested, page, [page] { leavePage(page); });
  QObject::connect(model.get(), &Model::changed, page, refresh);
  new TransferLifetime(page, [&model] { model->start(); }, [&model] { model->stop(); });
  refresh();
}

// How both pages end: the transfer stops and the model goes before the
// transfer service it works on.
template <class Model>
void endTransfer(std::unique_ptr<Model>& model) {
  model->stop();
  model.reset();
}

}  // namespace vindle::app
