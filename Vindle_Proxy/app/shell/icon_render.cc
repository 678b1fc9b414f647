// vindle-icon-render [--context=CONTEXT] SVG OUT SIZE...: an icon of the
// program for the hicolor theme, named as its SVG file: OUT/scalable/CONTEXT/
// NAME.svg and OUT/NxN/CONTEXT/NAME.png for each size, drawn from the SVG
// (CONTEXT "apps" unless given: the program's icon; "status" for the tray's).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  QStringList arguments = QGuiApplication::arguments();
  QString context = QStringLiteral("apps");
  if (arguments.size() > 1 && arguments[1].startsWith(QLatin1String("--context="))) {
    context = arguments.takeAt(1).mid(int(qstrlen("--context=")));
  }
  if (arguments.size() < 4 || context.isEmpty() || context.contains(QLatin1Char('/'))) {
    std::fprintf(stderr, "usage: vindle-icon-render [--context=CONTEXT] SVG OUT SIZE...\n");
    return 2;
  }
  const QString svg = arguments[1];
  const QString name = QFileInfo(svg).completeBaseName();
  const QDir out(arguments[2]);
  QIcon icon(svg);
  if (icon.pixmap(16, 16).isNull()) {
    std::fprintf(stderr, "vindle-icon-render: cannot read %s\n", qPrintable(svg));
    return 1;
  }
  out.mkpath(QStringLiteral("scalable/") + context);
  const QString scalable = out.filePath(QStringLiteral("scalable/%1/%2.svg").arg(context, name));
  QFile::remove(scalable);
  if (!QFile::copy(svg, scalable)) return 1;
  for (int i = 3; i < arguments.size(); ++i) {
    bool ok = false;
    const int size = arguments[i].toInt(&ok);
    if (!ok || size <= 0) return 2;
    const QString dir = QStringLiteral("%1x%1/").arg(size) + context;
    out.mkpath(dir);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    painter.end();
    if (!image.save(out.filePath(QStringLiteral("%1/%2.png").arg(dir, name)))) return 1;
  }
  return 0;
}
