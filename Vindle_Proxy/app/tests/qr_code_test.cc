// QR codes drawn here are read back by an independent reader (zbarimg).
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/qr_code.h"

namespace {

using vindle::app::makeQRImage;

// zbarimg's reading of a picture file; empty when it found nothing.
QString zbarRead(const QString& path) {
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  if (!zbar.waitForFinished(60000)) return {};
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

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

}  // namespace
