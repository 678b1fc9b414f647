// The QR panel's verdicts and faces.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app_models/servers/qr_scan_model.h"

namespace {

using namespace vindle::app;

TEST(QrScanDecision, ServerAndSubscriptionLinks) {
  struct Case {
    const char* name;
    QString text;
    bool accept;
    QString title;
    QString subtitle;
  } cases[] = {
      {"shadowsocks link", "ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388#Tokyo", true, "Detected Shadowsocks",
       "198.51.100.7:8388"},
      {"white space only", "   ", false, "", "Scan or paste a link that starts with a protocol like ss://, vmess://, or vless://."},
  };
  for (const auto& c : cases) {
    auto d = evaluateScanText(c.text);
    EXPECT_EQ(d.accept, c.accept) << c.name;
    if (!c.title.isEmpty()) {
      EXPECT_EQ(d.title, c.title) << c.name;
    }
    EXPECT_EQ(d.subtitle, c.subtitle) << c.name;
  }
  auto sub = evaluateScanText("sub://aHR0cHM6Ly9leGFtcGxlLmNvbS9zdWI=");
  EXPECT_TRUE(sub.accept);
  EXPECT_TRUE(sub.title.startsWith("Detected "));
  EXPECT_EQ(sub.subtitle, QString::fromUtf8("Importing your subscription…"));
}

TEST(QrScanModel, VerdictThenConfirm) {
  QrScanModel model(evaluateScanText);
  QSignalSpy done(&model, &QrScanModel::completed);
  model.detected(std::nullopt);
  EXPECT_EQ(model.errorText(), "No QR code was found in that image.");
  model.detected(QString(""));
  EXPECT_EQ(model.errorText(), "No QR code was found in that image.");
  model.fileNotAnImage();
  EXPECT_EQ(model.errorText(), "That file could not be opened as an image.");
  model.detected(QString("   "));
  EXPECT_TRUE(model.errorText().contains(QString::fromUtf8(" — Scan or paste a link")));
  EXPECT_FALSE(model.confirming());

  QString link = "ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388#Tokyo";
  model.detected(link);
  EXPECT_TRUE(model.confirming());
  EXPECT_EQ(model.errorText(), "");
  EXPECT_EQ(model.pendingTitle(), "Detected Shadowsocks");
  model.scanAnother();
  EXPECT_FALSE(model.confirming());
  EXPECT_EQ(done.count(), 0);
  model.detected(link);
  model.useThis();
  ASSERT_EQ(done.count(), 1);
  EXPECT_EQ(done[0][0].toString(), link);
}

TEST(QrScanModel, WithoutJudgementTheTextGoesStraightOn) {
  QrScanModel model;
  QSignalSpy done(&model, &QrScanModel::completed);
  QSignalSpy cancel(&model, &QrScanModel::cancelRequested);
  model.detected(QString("vindleproxy://pair?name=a&pin=1"));
  EXPECT_EQ(done.count(), 1);
  EXPECT_FALSE(model.confirming());
  model.cancel();
  EXPECT_EQ(cancel.count(), 0) << "no cancel action given";
}

}  // namespace
