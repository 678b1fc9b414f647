#include "app/gallery/gallery_pictures.h"

#include <QApplication>
#include <QDialog>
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

bool writeOpenDialog(QWidget& page, const QString& objectName, const QDir& out, const QString& name, int* rendered) {
  QApplication::processEvents();
  auto* dialog = page.findChild<QDialog*>(objectName);
  if (!dialog) return true;
  const QPixmap pixmap = dialog->grab();
  ++*rendered;
  const bool ok = pixmap.save(out.filePath(name + QStringLiteral(".png")));
  dialog->close();
  return ok;
}

bool writeOpenAlert(QWidget& page, const QString& objectName, const QDir& out, const QString& name, int* rendered,
                    QSize minimum) {
  QApplication::processEvents();
  auto* alert = page.findChild<QDialog*>(objectName);
  if (!alert) {
    std::fprintf(stderr, "vindle-ui-gallery: no %s for %s\n", qPrintable(objectName), qPrintable(name));
    return false;
  }
  alert->adjustSize();
  alert->resize(alert->size().expandedTo(minimum));
  QApplication::processEvents();
  const QPixmap pixmap = alert->grab();
  ++*rendered;
  const QString path = out.filePath(name + QStringLiteral(".png"));
  const bool ok = pixmap.save(path);
  if (!ok) std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(path));
  alert->close();
  return ok;
}

QString outputFolderArgument(const char* program) {
  QString folder;
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--out") && i + 1 < arguments.size()) folder = arguments[++i];
  }
  if (folder.isEmpty()) std::fprintf(stderr, "usage: %s --out DIR\n", program);
  return folder;
}

}  // namespace vindle::app
