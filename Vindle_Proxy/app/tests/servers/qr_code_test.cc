// QR codes drawn here are read back by an independent reader (zbarimg).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/profiles/profile_import_sheet.h"
#include "app/servers/qr_code.h"
#include "app/servers/qr_scan_panel.h"
#include "app/tests/zbar_read.h"
#include "app_models/platform/file_dialog_folders.h"
#include "app_models/servers/qr_scan_model.h"
#include "app_models/shell/toast_center.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fakes.h"

namespace {

using vindle::app::makeQRImage;
using vindle::testing::zbarRead;

TEST(QrCode, DrawnCodesReadBack) {
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) GTEST_SKIP() << "zbarimg missing";
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QString text;
    double scale;
  } cases[] = {
      {"plain word", QStringLiteral("hello"), 12},
      {"pairing text", QStringLiteral("vindleproxy://pair?name=Study%20desk&pin=042117"), 12},
      {"unicode at scale 3", QString::fromUtf8("Zürich → 東京"), 3},
  };
  for (const auto& c : cases) {
    auto image = makeQRImage(c.text, c.scale);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width(), image->height()) << c.name;
    EXPECT_EQ(image->width() % static_cast<int>(c.scale), 0) << c.name;
    QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".png"));
    ASSERT_TRUE(image->save(path)) << c.name;
    EXPECT_EQ(zbarRead(path), c.text) << c.name;
  }
}

TEST(QrCode, NothingForWhatCannotBeDrawn) {
  EXPECT_FALSE(makeQRImage(QStringLiteral("hello"), 0.5));
  EXPECT_FALSE(makeQRImage(QString(8000, QLatin1Char('x')), 4)) << "beyond the largest code";
}

// A picture made by the qrencode tool, dropped on the panel's zone as a file.
TEST(QrScanPanel, DroppedShadowsocksPictureAsksForConfirmation) {
  if (QStandardPaths::findExecutable(QStringLiteral("qrencode")).isEmpty()) GTEST_SKIP() << "qrencode missing";
  QTemporaryDir dir;
  const QString link = QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388#Tokyo");
  const QString path = dir.filePath(QStringLiteral("ss.png"));
  ASSERT_EQ(QProcess::execute(QStringLiteral("qrencode"), {QStringLiteral("-o"), path, link}), 0);

  vindle::app::QrScanModel model(vindle::app::evaluateScanText);
  vindle::app::QrScanPanel panel(model);
  panel.show();
  QSignalSpy used(&model, &vindle::app::QrScanModel::completed);
  QWidget* zone = panel.findChild<QWidget*>(QStringLiteral("qrDropZone"));
  ASSERT_TRUE(zone);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(dir.filePath(QStringLiteral("second.png")))});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(zone)->event(&drop);  // as the window system delivers it, without a drag session

  auto* verdict = panel.findChild<QLabel*>(QStringLiteral("qrVerdict"));
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->text(), QStringLiteral("Detected Shadowsocks")) << model.errorText().toStdString();
  EXPECT_TRUE(verdict->isVisible()) << "the confirm step shows";
  EXPECT_EQ(used.count(), 0) << "nothing is used before the confirmation";
  panel.findChild<QPushButton*>(QStringLiteral("qrUseThis"))->click();
  ASSERT_EQ(used.count(), 1);
  EXPECT_EQ(used[0][0].toString(), link);
}

// Runs `act` on the window that is modal next, as soon as it is; `act`
// answers whether it handled that window (else it waits for the next).
void onNextModal(std::function<bool(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !act(modal)) return;
    timer->stop();
    timer->deleteLater();
  });
  timer->start();
}

// Answers the next file dialog with `path`; `openedIn` gets the folder it
// opened in.
void answerFileDialog(const QString& path, QString* openedIn) {
  onNextModal([path, openedIn](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return false;
    *openedIn = dialog->directory().canonicalPath();
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();  // as its Open button does
    return true;
  });
}

// Every chooser of a QR picture or a profile file opens in the folder the
// person went to last, over the dialogs it was handed, and remembers the
// folder of the file chosen there.
TEST(FileChoosers, StartInTheRememberedFolderAndRememberTheChosenOne) {
  vindle::app::testing::FakeScheduler clock;
  vindle::app::ToastCenter toasts(clock);
  vindle::app::testing::FakeProfileService profiles;
  vindle::app::QrScanModel scanModel(vindle::app::evaluateScanText);
  const struct {
    const char* name;
    std::function<void(vindle::app::FileDialogs)> choose;
  } cases[] = {
      {"QR panel", [&](vindle::app::FileDialogs files) {
         vindle::app::QrScanPanel panel(scanModel, nullptr, files);
         panel.show();
         panel.findChild<QPushButton*>(QStringLiteral("qrChooseFile"))->click();
       }},
      {"import sheet's file", [&](vindle::app::FileDialogs files) {
         vindle::app::ProfileImportSheet sheet(profiles, toasts, {}, {}, nullptr, files);
         sheet.show();
         sheet.findChild<QAbstractButton*>(QStringLiteral("importFile"))->click();
       }},
      {"import sheet's QR window", [&](vindle::app::FileDialogs files) {
         vindle::app::ProfileImportSheet sheet(profiles, toasts, {}, {}, nullptr, files);
         sheet.show();
         // The QR window opens over the sheet; its "Choose File…" opens the
         // file dialog, and the window is closed once the picture is read.
         onNextModal([](QWidget* modal) {
           if (modal->objectName() != QStringLiteral("qrScanDialog")) return false;
           modal->findChild<QPushButton*>(QStringLiteral("qrChooseFile"))->click();
           static_cast<QDialog*>(modal)->reject();
           return true;
         });
         sheet.findChild<QAbstractButton*>(QStringLiteral("scanQR"))->click();
       }},
  };
  for (const auto& c : cases) {
    QTemporaryDir root;
    const QString went = root.filePath(QStringLiteral("home/went")), goes = root.filePath(QStringLiteral("home/goes"));
    ASSERT_TRUE(QDir().mkpath(went) && QDir().mkpath(goes));
    const QString picked = goes + QStringLiteral("/picture.png");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(picked));
    vindle::app::testing::MemoryPreferences preferences;
    vindle::app::FileDialogFolders folders(preferences, root.filePath(QStringLiteral("home")));
    folders.chosen(went, true);
    QString openedIn;
    answerFileDialog(picked, &openedIn);
    c.choose(vindle::app::FileDialogs(&folders));
    EXPECT_EQ(openedIn, QDir(went).canonicalPath()) << c.name;
    EXPECT_EQ(QDir(folders.startFolder()).canonicalPath(), QDir(goes).canonicalPath()) << c.name;
  }
}

}  // namespace

