// The curated rules page in a narrow window: each rule file's description
// wraps inside its row and is shown whole, not cut at the row's edge.

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/profiles/config/curated_rules_page.h"

namespace vindle::app {
namespace {

TEST(CuratedRulesPage, DescriptionsWrapWholeAtANarrowWidth) {
  for (int width : {520, 900}) {
    SCOPED_TRACE(width);
    CuratedRulesPage page([](const QString&, const QString&) {});
    page.resize(width, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const auto descriptions = page.findChildren<QLabel*>(QStringLiteral("curatedDescription"));
    if (descriptions.isEmpty()) GTEST_SKIP() << "no curated rule files on this installation";
    for (QLabel* description : descriptions) {
      SCOPED_TRACE(description->text().toStdString());
      auto* row = qobject_cast<QPushButton*>(description->parentWidget());
      ASSERT_NE(row, nullptr);
      EXPECT_TRUE(description->wordWrap());
      // Tall enough for all its lines at the width it was given, and inside
      // its row, which lies inside the page.
      EXPECT_GE(description->height(), description->heightForWidth(description->width()));
      EXPECT_TRUE(row->rect().contains(description->geometry())) << description->geometry().bottom() << " in "
                                                                   << row->height();
      EXPECT_LE(row->mapTo(&page, QPoint(row->width(), 0)).x(), page.width());
    }
  }
}

}  // namespace
}  // namespace vindle::app
