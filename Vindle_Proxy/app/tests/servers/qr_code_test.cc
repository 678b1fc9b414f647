// QR codes drawn here are read back by an independent reader (zbarimg).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/servers/qr_code.h"
#include "app/servers/qr_scan_panel.h"
#include "app/tests/zbar_read.h"
#include "app_models/servers/qr_scan_model.h"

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

}  // namespace
