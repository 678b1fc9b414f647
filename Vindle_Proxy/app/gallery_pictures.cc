#include "app/gallery_pictures.h"

#include <QApplication>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

namespace vindle::app {

bool writePagePicture(QWidget& page, QSize size, const QDir& out, const QString& name, int* rendered) {
  page.resize(size);
  page.show();
  QApplication::processEvents();
  QPixmap pixmap = page.grab();
  page.hide();
  const QString path = out.filePath(name + QStringLiteral(".png"));
  ++*rendered;
  if (!pixmap.save(path)) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

bool writeWidgetPicture(QWidget& widget, const QDir& out, const QString& name, int* rendered) {
  ++*rendered;
  widget.ensurePolished();
  if (widget.layout()) widget.layout()->activate();
  QApplication::processEvents();
  QPixmap pixmap = widget.grab();
  const QString path = out.filePath(name + QStringLiteral(".png"));
  if (!pixmap.save(path)) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace vindle::app
