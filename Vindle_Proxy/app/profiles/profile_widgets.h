#pragma once

// Pieces the profile screens share: the subscription usage card with its
// ring, the flow layout of the report's group pills, and small text helpers.

#include <QLabel>
#include <QScrollArea>
#include <QLayout>
#include <QWidget>

#include <optional>
#include <vector>

#include "app_models/profiles/profile_service.h"
#include "app/shell/design_tokens.h"

namespace vindle::app {

// Children left to right, wrapped onto further lines when the width runs out.
class FlowLayout final : public QLayout {
 public:
  FlowLayout(int spacing, QWidget* parent = nullptr) : QLayout(parent), gap_(spacing) { setContentsMargins(0, 0, 0, 0); }
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  std::vector<QSize> sizes() const;
  int gap_;
  std::vector<QLayoutItem*> items_;
};

// The quota ring: the used share from the top, red when it needs attention.
class UsageRing final : public QWidget {
  Q_OBJECT
 public:
  UsageRing(double fraction, int percent, bool attention, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {64, 64}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_;
  int percent_;
  bool attention_;
};

// "Subscription": the ring, the used and total bytes, and the expiry.
QWidget* makeSubscriptionUsageCard(const TrafficQuota& traffic, QWidget* parent);

class ChoiceCard;

QLabel* sectionHeader(const QString& text, QWidget* parent);
// A row that acts or leads on: symbol, title and subtitle, named `name`.
ChoiceCard* actionRow(const QString& symbol, const QString& title, const QString& subtitle, const QString& name,
                      QWidget* parent);
QLabel* textLabel(const QString& text, TextStyle style, std::optional<QColor> colour, QWidget* parent);
// Shows where an exported profile file was written.
void showExportedFile(const QString& path, QWidget* parent);

}  // namespace vindle::app
