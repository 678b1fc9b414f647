#include "app/platform/exported_file.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace vindle::app {

void offerExportedFile(QWidget* parent, const QString& path) {
  QMessageBox box(QMessageBox::Information, QObject::tr("Logs Exported"),
                  QObject::tr("The logs were saved to %1.").arg(path), QMessageBox::Close, parent);
  QPushButton* folder = box.addButton(QObject::tr("Open Folder"), QMessageBox::ActionRole);
  QPushButton* copy = box.addButton(QObject::tr("Copy Path"), QMessageBox::ActionRole);
  box.exec();
  if (box.clickedButton() == folder) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
  if (box.clickedButton() == copy) QApplication::clipboard()->setText(path);
}

}  // namespace vindle::app
