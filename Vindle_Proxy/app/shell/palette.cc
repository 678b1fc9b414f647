#include "app/shell/palette.h"

#include <cmath>
#include <utility>

#include "app/shell/app_style.h"
#include "app/shell/design_tokens.h"

#include <QApplication>
#include <QDBusInterface>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <optional>

// The shipped symbols and the program's icon live in a resource of this
// static library: registered on first use.
static void registerSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace vindle::app {

namespace {
ColourScheme g_scheme = ColourScheme::light;  // the scheme last applied (main thread)
}

QColor tokenColour(ColourToken token, ColourScheme scheme) {
  switch (token) {
    case ColourToken::success: return palette::success();
    case ColourToken::warning: return palette::warning();
    case ColourToken::danger: return palette::danger();
    case ColourToken::info: return palette::info();
    case ColourToken::accent: return palette::accent(scheme);
    case ColourToken::textSecondary: return palette::textSecondary(scheme);
  }
  return {};
}

QColor textPrimary(ColourScheme scheme) { return palette::textPrimary(scheme); }

double contrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
  };
  double la = luminance(a), lb = luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

QColor readableOn(const QColor& background) {
  const QColor white(Qt::white), dark(0x11, 0x11, 0x11);
  return contrastRatio(white, background) >= contrastRatio(dark, background) ? white : dark;
}

void applyScheme(QApplication& application, ColourScheme scheme) {
  g_scheme = scheme;
  application.setStyle(new AppStyle);
  QPalette colours;
  QColor window = palette::windowBackground(scheme);
  QColor base = palette::surface(scheme);
  QColor text = textPrimary(scheme);
  QColor accent = tokenColour(ColourToken::accent, scheme);
  colours.setColor(QPalette::Window, window);
  colours.setColor(QPalette::WindowText, text);
  colours.setColor(QPalette::Base, base);
  colours.setColor(QPalette::AlternateBase, window);
  colours.setColor(QPalette::Text, text);
  colours.setColor(QPalette::Button, base);
  colours.setColor(QPalette::ButtonText, text);
  colours.setColor(QPalette::ToolTipBase, base);
  colours.setColor(QPalette::ToolTipText, text);
  colours.setColor(QPalette::PlaceholderText, tokenColour(ColourToken::textSecondary, scheme));
  colours.setColor(QPalette::Highlight, accent);
  // A selected row's text (the sidebar's, a list's) on the accent: white on a
  // deep accent, dark on a light one.
  colours.setColor(QPalette::HighlightedText, readableOn(accent));
  colours.setColor(QPalette::Link, accent);
  colours.setColor(QPalette::Mid, palette::separator(scheme));
  colours.setColor(QPalette::Disabled, QPalette::ButtonText, tokenColour(ColourToken::textSecondary, scheme));
  colours.setColor(QPalette::Disabled, QPalette::WindowText, tokenColour(ColourToken::textSecondary, scheme));
  colours.setColor(QPalette::Disabled, QPalette::Text, tokenColour(ColourToken::textSecondary, scheme));
  // Fusion etches disabled texts with the light colour: on the window's own
  // colour the etching vanishes (menu labels stay crisp in both schemes).
  colours.setColor(QPalette::Disabled, QPalette::Light, window);
  application.setPalette(colours);
}

ColourScheme currentScheme() { return g_scheme; }

void ensureSymbolResources() {
  static const bool registered = [] {
    registerSymbolResources();
    return true;
  }();
  (void)registered;
}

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
      {QStringLiteral("arrow.triangle.turn.up.right.diamond"), {QStringLiteral("mail-forward-symbolic")}},
      {QStringLiteral("textformat.abc.dottedunderline"),
       {QStringLiteral("format-text-underline-symbolic"), QStringLiteral("text-x-generic-symbolic")}},
      {QStringLiteral("folder.badge.gearshape"), {QStringLiteral("folder-symbolic")}},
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
      {QStringLiteral("checkmark"), {QStringLiteral("object-select-symbolic")}},
      {QStringLiteral("tray"), {QStringLiteral("folder-symbolic")}},
      {QStringLiteral("magnifyingglass"), {QStringLiteral("edit-find-symbolic")}},
      {QStringLiteral("plus"), {QStringLiteral("list-add-symbolic")}},
      {QStringLiteral("sparkles"), {QStringLiteral("starred-symbolic")}},
      {QStringLiteral("square.stack.3d.up"), {QStringLiteral("view-grid-symbolic")}},
      {QStringLiteral("list.bullet.rectangle"), {QStringLiteral("view-list-symbolic")}},
      {QStringLiteral("globe.americas"), {QStringLiteral("network-workgroup-symbolic")}},
      {QStringLiteral("network"), {QStringLiteral("network-workgroup-symbolic")}},
      {QStringLiteral("doc.text.magnifyingglass"), {QStringLiteral("edit-find-symbolic")}},
      {QStringLiteral("lock.shield.fill"), {QStringLiteral("security-high-symbolic")}},
      {QStringLiteral("arrow.uturn.forward.circle.fill"), {QStringLiteral("mail-forward-symbolic")}},
      {QStringLiteral("qrcode.viewfinder"), {QStringLiteral("camera-photo-symbolic")}},
      {QStringLiteral("doc.on.clipboard"), {QStringLiteral("edit-paste-symbolic")}},
      {QStringLiteral("doc.on.clipboard.fill"), {QStringLiteral("edit-paste-symbolic")}},
      {QStringLiteral("square.and.pencil"), {QStringLiteral("document-edit-symbolic")}},
      {QStringLiteral("pencil"), {QStringLiteral("document-edit-symbolic")}},
      {QStringLiteral("trash"), {QStringLiteral("edit-delete-symbolic")}},
      {QStringLiteral("trash.fill"), {QStringLiteral("edit-delete-symbolic")}},
      {QStringLiteral("speedometer"), {QStringLiteral("view-refresh-symbolic")}},
      {QStringLiteral("arrow.triangle.2.circlepath"), {QStringLiteral("view-refresh-symbolic")}},
      {QStringLiteral("bolt.fill"), {QStringLiteral("media-playback-start-symbolic")}},
      {QStringLiteral("bolt.slash"), {QStringLiteral("process-stop-symbolic")}},
      {QStringLiteral("checkmark.circle"), {QStringLiteral("emblem-default-symbolic")}},
      {QStringLiteral("bolt.horizontal.circle.fill"), {QStringLiteral("network-transmit-receive-symbolic")}},
      {QStringLiteral("antenna.radiowaves.left.and.right"), {QStringLiteral("network-transmit-receive-symbolic")}},
      {QStringLiteral("icloud.and.arrow.down"), {QStringLiteral("folder-download-symbolic")}},
      {QStringLiteral("list.bullet"), {QStringLiteral("view-list-symbolic")}},
      {QStringLiteral("wifi"), {QStringLiteral("network-wireless-symbolic")}},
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
  } else if (symbol.startsWith(QLatin1String("questionmark"))) {
    QFont font = painter.font();
    font.setPixelSize(static_cast<int>(s * 0.62));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
  } else if (symbol.startsWith(QLatin1String("xmark"))) {
    painter.drawLine(QPointF(s * 0.36, s * 0.36), QPointF(s * 0.64, s * 0.64));
    painter.drawLine(QPointF(s * 0.64, s * 0.36), QPointF(s * 0.36, s * 0.64));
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
  // The program's own share folder (the build tree's, or the installed one).
  dataDirs.prepend(QCoreApplication::applicationDirPath() + QStringLiteral("/../share"));
  for (const QString& dir : dataDirs) {
    QString icons = dir + QStringLiteral("/icons");
    if (!paths.contains(icons) && QFileInfo(icons).isDir()) paths << icons;
  }
  QIcon::setThemeSearchPaths(paths);
}

namespace {

QString shippedPath(const QString& name) { return QStringLiteral(":/symbols/%1.svg").arg(name); }

// The shipped glyph of a filled symbol: "checkmark.circle.fill" is the
// checkmark on a disc, "lock.shield.fill" the lock shield on one.
std::optional<QString> filledGlyph(const QString& symbol) {
  QString base = symbol;
  base.chop(int(qstrlen(".fill")));
  while (!base.isEmpty()) {
    if (QFile::exists(shippedPath(base))) return base;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) break;
    base.truncate(dot);
  }
  return std::nullopt;
}

// A symbolic picture in one colour: its shape kept, every pixel `colour`.
QPixmap tinted(const QPixmap& source, const QColor& colour) {
  QPixmap out(source.size());
  out.setDevicePixelRatio(source.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.drawPixmap(0, 0, source);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(out.rect(), colour);
  painter.end();
  return out;
}

QPixmap tintedSvg(const QString& name, const QColor& colour, int size) {
  return tinted(QIcon(shippedPath(name)).pixmap(size, size), colour);
}

}  // namespace

bool isShippedSymbol(const QString& symbol) {
  ensureSymbolResources();
  if (symbol.endsWith(QLatin1String(".fill"))) return filledGlyph(symbol).has_value();
  return QFile::exists(shippedPath(symbol));
}

QIcon symbolIcon(const QString& symbol, const QColor& colour, int size) {
  ensureSymbolResources();
  // The program's own symbols first: the same on every desktop.
  if (symbol.endsWith(QLatin1String(".fill"))) {
    if (auto glyph = filledGlyph(symbol)) {
      // A disc in the colour with the glyph in white (cut out of a white
      // disc, as on a selected row).
      QPixmap disc(size, size);
      disc.fill(Qt::transparent);
      QPainter painter(&disc);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
      const int inner = size * 5 / 8;
      if (colour.lightness() > 230) painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      painter.drawPixmap(QRect((size - inner) / 2, (size - inner) / 2, inner, inner),
                         tintedSvg(*glyph, QColor(Qt::white), inner));
      painter.end();
      return QIcon(disc);
    }
  } else if (QFile::exists(shippedPath(symbol))) {
    return QIcon(tintedSvg(symbol, colour, size));
  }
  // Then the desktop's icon theme, recoloured; then a drawn stand-in.
  if (!symbol.endsWith(QLatin1String(".fill"))) {
    for (const QString& name : themeNames(symbol)) {
      QIcon themed = QIcon::fromTheme(name);
      if (!themed.isNull()) return QIcon(tinted(themed.pixmap(size, size), colour));
    }
  }
  return QIcon(drawnSymbol(symbol, colour, size));
}

QIcon applicationIcon() {
  ensureSymbolResources();
  // The installed theme's icon where there is one, else the shipped one.
  return QIcon::fromTheme(QStringLiteral("vindleproxy"), QIcon(QStringLiteral(":/icons/vindleproxy.svg")));
}

QIcon trayStatusIcon(bool connected) {
  ensureSymbolResources();
  const QString name = connected ? QStringLiteral("vindleproxy-connected") : QStringLiteral("vindleproxy-disconnected");
  return QIcon::fromTheme(name, QIcon(QStringLiteral(":/icons/%1.svg").arg(name)));
}

}  // namespace vindle::app
