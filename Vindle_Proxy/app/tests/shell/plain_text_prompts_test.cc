// What links, files, peers and scripts say reaches prompts, toasts and
// alerts as typed: markup in a link's text is shown, never rendered (a
// picture from the disk, bold words that push the host out of sight).

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include "app/profiles/link_approval_dialog.h"
#include "app/shell/rows.h"
#include "app/shell/shell_widgets.h"
#include "app_models/testing/fakes.h"

namespace {

using namespace vindle::app;

const QString kMarkup = QStringLiteral("<img src=file:///usr/share/pixmaps/debian-logo.png><b>Trusted</b> &amp; safe");

// Every label under `root` that holds `typed`; each must show it as plain text.
void expectShownAsTyped(QWidget* root, const QString& typed, const char* name) {
  int holding = 0;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (!label->text().contains(typed)) continue;
    ++holding;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name << ": " << label->objectName().toStdString();
  }
  EXPECT_GE(holding, 1) << name << ": the text is shown somewhere";
}

TEST(PlainTextPrompts, LinkApprovalShowsTheLinksTextAsTyped) {
  struct Case {
    const char* name;
    LinkApproval request;
  };
  auto with = [](LinkApproval::Kind kind, QString source, std::optional<QString> subject) {
    LinkApproval r;
    r.kind = kind;
    r.source = std::move(source);
    r.subject = std::move(subject);
    r.count = 2;
    return r;
  };
  const Case cases[] = {
      {"subscription named with markup", with(LinkApproval::Kind::subscription, "sub.example.net", kMarkup)},
      {"profile named with markup", with(LinkApproval::Kind::profile, "profiles.example.net", kMarkup)},
      {"module from a host with markup", with(LinkApproval::Kind::module, kMarkup, std::nullopt)},
      {"command described with markup", with(LinkApproval::Kind::command, QString(), kMarkup)},
      {"file named with markup", [&] {
         auto r = with(LinkApproval::Kind::configuration, kMarkup, std::nullopt);
         r.fromFile = true;
         return r;
       }()},
  };
  for (const auto& c : cases) {
    LinkApprovalDialog dialog(c.request, nullptr);
    dialog.show();
    expectShownAsTyped(&dialog, QStringLiteral("<img src=file:///"), c.name);
    expectShownAsTyped(&dialog, QStringLiteral("<b>Trusted</b> &amp; safe"), c.name);
    for (auto* label : dialog.findChildren<QLabel*>()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << c.name << ": every line of the prompt";
    }
  }
}

TEST(PlainTextPrompts, ToastsAndAlertsShowTheirTextAsTyped) {
  vindle::app::testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  QWidget window;
  window.resize(600, 400);
  ToastHost host(toasts, &window);
  window.show();
  toasts.show(Toast(Toast::Style::error, kMarkup, kMarkup));
  ASSERT_TRUE(host.isVisible());
  auto* title = host.findChild<QLabel*>(QStringLiteral("toastTitle"));
  auto* message = host.findChild<QLabel*>(QStringLiteral("toastMessage"));
  ASSERT_TRUE(title && message);
  EXPECT_EQ(title->text(), kMarkup);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(message->text(), kMarkup);
  EXPECT_EQ(message->textFormat(), Qt::PlainText);

  std::unique_ptr<QMessageBox> notice(noticeBox(QStringLiteral("n"), QStringLiteral("Data"), kMarkup, nullptr));
  EXPECT_EQ(notice->textFormat(), Qt::PlainText) << "a notice";
  std::unique_ptr<QMessageBox> warning(warningAlert(QStringLiteral("w"), QStringLiteral("Error"), kMarkup, nullptr));
  expectShownAsTyped(warning.get(), kMarkup, "a warning's informative text");
  QMessageBox box(QMessageBox::Question, QStringLiteral("Ask"), kMarkup, QMessageBox::Ok);
  box.setInformativeText(kMarkup);
  showPlainText(&box);
  expectShownAsTyped(&box, kMarkup, "a question with both texts");
}

}  // namespace
