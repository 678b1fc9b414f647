#pragma once

#include <QFont>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace vindle::app {

class GlobeView;

// The list's header: the globe on a soft glow, and while a server is chosen
// the way to it ("GB -> flag name") on a capsule in the lower left corner.
class LocationCard final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTallest = 240;
  static constexpr int kShortest = 96;
  explicit LocationCard(QWidget* parent = nullptr);
  GlobeView* globe() const { return globe_; }
  // An empty region hides the capsule.
  void setRoute(const QString& region, const QString& flag, const QString& name);
  // Held between the shortest and the tallest.
  void setCardHeight(int height);
  QRectF capsuleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFont capsuleFont() const;
  void placeCapsule();
  void paintCapsule(QPainter& painter) const;

  GlobeView* globe_;
  QWidget* capsule_;
  QString region_, flag_, name_;
};

}  // namespace vindle::app
