#pragma once

// The QR panel: a picture dropped or chosen gives the text of its first QR
// code; with a judgement (`validate`) the panel shows the verdict and waits
// for "Use This" before it hands the text on.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vindle::app {

struct QrScanDecision {
  bool accept = false;
  QString title;     // what was found, or why it is refused
  QString subtitle;  // details, or the hint; may be empty
  bool operator==(const QrScanDecision&) const = default;
};

// The judgement for server and subscription links.
QrScanDecision evaluateScanText(const QString& text);

class QrScanModel : public QObject {
  Q_OBJECT
 public:
  using Validate = std::function<QrScanDecision(const QString&)>;

  explicit QrScanModel(Validate validate = {}, bool cancellable = false, QObject* parent = nullptr);

  QString errorText() const { return errorText_; }
  bool confirming() const { return pending_.has_value(); }
  QString pendingTitle() const { return pending_ ? pending_->title : QString(); }
  QString pendingSubtitle() const { return pending_ ? pending_->subtitle : QString(); }
  bool cancellable() const { return cancellable_; }

  // What reading a picture gave: the file was no image, the image gave no
  // bitmap, or the first QR code's text (none when there was no code).
  void fileNotAnImage();
  void imageUnreadable();
  void detected(const std::optional<QString>& text);

  void scanAnother();
  void useThis();
  void cancel();

 signals:
  void changed();
  void completed(const QString& text);
  void cancelRequested();

 private:
  void setError(QString text);

  Validate validate_;
  bool cancellable_;
  QString errorText_;
  struct Pending {
    QString value;
    QString title;
    QString subtitle;
  };
  std::optional<Pending> pending_;
};

}  // namespace vindle::app
