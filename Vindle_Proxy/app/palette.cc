#include "app/palette.h"

#include <QApplication>
#include <QDBusInterface>
#include <QFileInfo>
#include <QStandardPaths>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>

#include <optional>

namespace vindle::app {

namespace {
ColourScheme g_scheme = ColourScheme::light;  // the scheme last applied (main thread)
}

QColor tokenColour(ColourToken token, ColourScheme scheme) {
  bool dark = scheme == ColourScheme::dark;
  switch (token) {
    case ColourToken::success: return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x1E, 0x9E, 0x4A);
    case ColourToken::warning: return dark ? QColor(0xFF, 0xB3, 0x40) : QColor(0xD9, 0x84, 0x06);
    case ColourToken::danger: return dark ? QColor(0xFF, 0x5C, 0x5C) : QColor(0xD6, 0x33, 0x33);
    case ColourToken::info: return dark ? QColor(0x5A, 0xB4, 0xFF) : QColor(0x1F, 0x7A, 0xD6);
    case ColourToken::accent: return dark ? QColor(0x7C, 0x8C, 0xFF) : QColor(0x4F, 0x5B, 0xD5);
    case ColourToken::textSecondary: return dark ? QColor(0xA0, 0xA6, 0xB4) : QColor(0x5E, 0x64, 0x72);
  }
  return {};
}

QColor textPrimary(ColourScheme scheme) {
  return scheme == ColourScheme::dark ? QColor(0xF2, 0xF3, 0xF7) : QColor(0x14, 0x16, 0x1C);
}

void applyScheme(QApplication& application, ColourScheme scheme) {
  g_scheme = scheme;
  application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette palette;
  bool dark = scheme == ColourScheme::dark;
  QColor window = dark ? QColor(0x1C, 0x1E, 0x24) : QColor(0xF4, 0xF5, 0xF8);
  QColor base = dark ? QColor(0x24, 0x27, 0x2E) : QColor(0xFF, 0xFF, 0xFF);
  QColor text = textPrimary(scheme);
  QColor accent = tokenColour(ColourToken::accent, scheme);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, base);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, tokenColour(ColourToken::textSecondary, scheme));
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::Mid, dark ? QColor(0x3A, 0x3D, 0x46) : QColor(0xD8, 0xDA, 0xE0));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, tokenColour(ColourToken::textSecondary, scheme));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, tokenColour(ColourToken::textSecondary, scheme));
  palette.setColor(QPalette::Disabled, QPalette::Text, tokenColour(ColourToken::textSecondary, scheme));
  application.setPalette(palette);
}

ColourScheme currentScheme() { return g_scheme; }

namespace {
std::optional<QVariant> readPortalSetting(const QString& group, const QString& key) {
  QDBusInterface portal(QStringLiteral("org.freedesktop.portal.Desktop"),
                        QStringLiteral("/org/freedesktop/portal/desktop"),
                        QStringLiteral("org.freedesktop.portal.Settings"));
  if (!portal.isValid()) return std::nullopt;
  QDBusReply<QVariant> reply = portal.call(QStringLiteral("Read"), group, key);
  if (!reply.isValid()) return std::nullopt;
  QVariant value = reply.value();
  while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value;
}
}  // namespace

bool desktopReducesMotion() {
  auto value = readPortalSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"));
  return value && value->canConvert<bool>() && !value->toBool();
}

ColourScheme desktopScheme() {
  if (auto value = readPortalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"))) {
    return value->toUInt() == 1 ? ColourScheme::dark : ColourScheme::light;
  }
  return ColourScheme::light;
}

namespace {

// Design symbol -> freedesktop icon names, most specific first.
QStringList themeNames(const QString& symbol) {
  static const QHash<QString, QStringList> names = {
      {QStringLiteral("bolt.shield.fill"), {QStringLiteral("security-high-symbolic")}},
      {QStringLiteral("server.rack"), {QStringLiteral("network-server-symbolic")}},
      {QStringLiteral("arrow.triangle.branch"), {QStringLiteral("mail-forward-symbolic")}},
      {QStringLiteral("shield.checkered"), {QStringLiteral("security-medium-symbolic")}},
      {QStringLiteral("gearshape"), {QStringLiteral("emblem-system-symbolic")}},
      {QStringLiteral("externaldrive"), {QStringLiteral("drive-harddisk-symbolic")}},
      {QStringLiteral("person.crop.circle"), {QStringLiteral("avatar-default-symbolic")}},
      {QStringLiteral("info.circle"), {QStringLiteral("help-about-symbolic")}},
      {QStringLiteral("checkmark.circle.fill"), {QStringLiteral("emblem-ok-symbolic")}},
      {QStringLiteral("exclamationmark.octagon.fill"), {QStringLiteral("dialog-error-symbolic")}},
      {QStringLiteral("exclamationmark.triangle.fill"), {QStringLiteral("dialog-warning-symbolic")}},
      {QStringLiteral("info.circle.fill"), {QStringLiteral("dialog-information-symbolic")}},
  };
  return names.value(symbol);
}

// The fallback set: a ring or disc with a simple glyph, drawn here.
QPixmap drawnSymbol(const QString& symbol, const QColor& colour, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF box(1, 1, size - 2, size - 2);
  bool filled = symbol.endsWith(QLatin1String(".fill"));
  if (filled) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(box);
  } else {
    painter.setPen(QPen(colour, size / 12.0));
    painter.drawEllipse(box.adjusted(size / 16.0, size / 16.0, -size / 16.0, -size / 16.0));
  }
  QColor glyph = filled ? QColor(Qt::white) : colour;
  // A white disc (a selected row) gets its glyph cut out instead.
  if (filled && colour.lightness() > 230) painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.setPen(QPen(glyph, size / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(glyph);
  double s = size;
  if (symbol.startsWith(QLatin1String("stop."))) {
    painter.drawRoundedRect(QRectF(s * 0.34, s * 0.34, s * 0.32, s * 0.32), s * 0.04, s * 0.04);
  } else if (symbol.startsWith(QLatin1String("bolt."))) {
    QPainterPath bolt;
    bolt.moveTo(s * 0.56, s * 0.18);
    bolt.lineTo(s * 0.32, s * 0.55);
    bolt.lineTo(s * 0.50, s * 0.55);
    bolt.lineTo(s * 0.44, s * 0.82);
    bolt.lineTo(s * 0.68, s * 0.45);
    bolt.lineTo(s * 0.50, s * 0.45);
    bolt.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.drawPath(bolt);
  } else if (symbol.startsWith(QLatin1String("checkmark"))) {
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(s * 0.30, s * 0.52), QPointF(s * 0.45, s * 0.66),
                                    QPointF(s * 0.70, s * 0.36)}));
  } else if (symbol.startsWith(QLatin1String("exclamationmark"))) {
    painter.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.56));
    painter.drawPoint(QPointF(s * 0.5, s * 0.72));
  } else {
    painter.drawPoint(QPointF(s * 0.5, s * 0.30));
    painter.drawLine(QPointF(s * 0.5, s * 0.45), QPointF(s * 0.5, s * 0.72));
  }
  return pixmap;
}

}  // namespace

void initialiseIcons() {
  QString name = QIcon::themeName();
  if (name.isEmpty() || name == QLatin1String("hicolor")) QIcon::setThemeName(QStringLiteral("Adwaita"));
  // Without a platform theme Qt searches only its resources: add the
  // freedesktop icon directories.
  QStringList paths = QIcon::themeSearchPaths();
  QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  for (const QString& dir : dataDirs) {
    QString icons = dir + QStringLiteral("/icons");
    if (!paths.contains(icons) && QFileInfo(icons).isDir()) paths << icons;
  }
  QIcon::setThemeSearchPaths(paths);
}

QIcon symbolIcon(const QString& symbol, const QColor& colour, int size) {
  // Connection glyphs and toast badges carry meaning through colour: the
  // project draws them; sidebar symbols come from the icon theme.
  bool drawn = symbol.endsWith(QLatin1String(".fill"));
  if (!drawn) {
    for (const QString& name : themeNames(symbol)) {
      QIcon themed = QIcon::fromTheme(name);
      if (themed.isNull()) continue;
      // Recolour the symbolic icon to the wanted colour.
      QPixmap source = themed.pixmap(size, size);
      QPixmap tinted(source.size());
      tinted.setDevicePixelRatio(source.devicePixelRatio());
      tinted.fill(Qt::transparent);
      QPainter painter(&tinted);
      painter.drawPixmap(0, 0, source);
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(tinted.rect(), colour);
      painter.end();
      return QIcon(tinted);
    }
  }
  return QIcon(drawnSymbol(symbol, colour, size));
}

}  // namespace vindle::app
