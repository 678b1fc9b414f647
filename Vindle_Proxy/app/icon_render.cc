// vindle-icon-render SVG OUT SIZE...: the program's icon for the hicolor
// theme: OUT/scalable/apps/vindleproxy.svg and OUT/NxN/apps/vindleproxy.png
// for each size, drawn from the SVG.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  const QStringList arguments = QGuiApplication::arguments();
  if (arguments.size() < 4) {
    std::fprintf(stderr, "usage: vindle-icon-render SVG OUT SIZE...\n");
    return 2;
  }
  const QString svg = arguments[1];
  const QDir out(arguments[2]);
  QIcon icon(svg);
  if (icon.pixmap(16, 16).isNull()) {
    std::fprintf(stderr, "vindle-icon-render: cannot read %s\n", qPrintable(svg));
    return 1;
  }
  out.mkpath(QStringLiteral("scalable/apps"));
  const QString scalable = out.filePath(QStringLiteral("scalable/apps/vindleproxy.svg"));
  QFile::remove(scalable);
  if (!QFile::copy(svg, scalable)) return 1;
  for (int i = 3; i < arguments.size(); ++i) {
    bool ok = false;
    const int size = arguments[i].toInt(&ok);
    if (!ok || size <= 0) return 2;
    const QString dir = QStringLiteral("%1x%1/apps").arg(size);
    out.mkpath(dir);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    painter.end();
    if (!image.save(out.filePath(dir + QStringLiteral("/vindleproxy.png")))) return 1;
  }
  return 0;
}
