#pragma once

// The list of profile cards: as tall as its rows at the width it is given
// (the page around it scrolls), laid out again when a row changes height.
// While profiles are being updated their rows are painted again on a short
// beat (their busy bars move), and no other row.

#include <QTreeView>
#include <QTimer>

namespace vindle::app {

class ProfileRowsView final : public QTreeView {
  Q_OBJECT
 public:
  explicit ProfileRowsView(QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void reset() override;

 private:
  int rowHeight(int row, int width) const;
  void watchUpdates();
  void paintUpdatingRows();

  QTimer beat_;
};

}  // namespace vindle::app
