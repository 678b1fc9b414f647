#pragma once

// The translucent glass look for panels and controls: a see-through material
// (thinner for "clear"), an optional tint at 16 % and a light rim that fades
// from the top edge down, all clipped to a rounded rectangle.

#include <QColor>
#include <QWidget>

#include <optional>

#include "app/shell/design_tokens.h"

class QPainter;

namespace vindle::app {

enum class GlassProminence { regular, clear };

struct GlassStyle {
  qreal cornerRadius = radius::card;
  GlassProminence prominence = GlassProminence::regular;
  std::optional<QColor> tint;
  bool interactive = false;  // the desktop's glass does not react to the pointer
};

// What paintGlass() lays down, bottom to top.
struct GlassLayers {
  QColor material;
  std::optional<QColor> tint;
  QColor rimTop;
  QColor rimBottom;
};
GlassLayers glassLayers(const GlassStyle& style, ColourScheme scheme);
void paintGlass(QPainter& painter, const QRectF& rect, const GlassStyle& style, ColourScheme scheme);

// A panel on glass; its children sit inside its padding.
class GlassPanel final : public QWidget {
  Q_OBJECT
 public:
  explicit GlassPanel(const GlassStyle& style = {}, QWidget* parent = nullptr);
  const GlassStyle& style() const { return style_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GlassStyle style_;
};

enum class AtmosphereState { idle, connecting, active };

// The connect dashboard's back layer: the window background of the current
// appearance, the same in every state.
class AtmosphereView final : public QWidget {
  Q_OBJECT
 public:
  explicit AtmosphereView(AtmosphereState state = AtmosphereState::idle, QWidget* parent = nullptr);
  AtmosphereState state() const { return state_; }
  void setState(AtmosphereState state) { state_ = state; }  // no visible change

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AtmosphereState state_;
};

}  // namespace vindle::app
