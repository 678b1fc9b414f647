// The kit's tokens, cards, capsules, banners, glass and help sheet, driven
// by object name.

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/shell/design_tokens.h"
#include "app/shell/glass_surface.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {
namespace {

TEST(Tokens, StatusColoursAreTheBrandsAndContrastTextIsLabelAtAlpha) {
  EXPECT_EQ(palette::statusConnected(), palette::success());
  EXPECT_EQ(palette::statusConnecting(), palette::warning());
  EXPECT_EQ(palette::success(), QColor(0x10, 0xB9, 0x81));
  EXPECT_EQ(palette::danger(), QColor(0xEF, 0x44, 0x44));
  EXPECT_EQ(tokenColour(ColourToken::success, ColourScheme::dark), palette::success());
  for (ColourScheme scheme : {ColourScheme::light, ColourScheme::dark}) {
    EXPECT_EQ(palette::accent(scheme), palette::brandPrimary(scheme));
    QColor secondary = palette::textSecondary(scheme, true);
    EXPECT_EQ(secondary.rgb(), palette::textPrimary(scheme).rgb());
    EXPECT_NEAR(secondary.alphaF(), 0.82, 0.01);
    EXPECT_NEAR(palette::textTertiary(scheme, true).alphaF(), 0.62, 0.01);
    EXPECT_NE(palette::textSecondary(scheme, false).rgb(), palette::textPrimary(scheme).rgb());
    EXPECT_EQ(palette::textSecondary(scheme, false).alpha(), 255);
  }
  EXPECT_EQ(cardShadow(false).radius, 4);
  EXPECT_EQ(cardShadow(false).y, 2);
  EXPECT_EQ(cardShadow(true).radius, 8);
  EXPECT_EQ(cardShadow(true).y, 4);
}

// A click on a switch row's title flips its switch, as a check box's own
// label does on the desktop; a click on the switch flips it once.
TEST(Kit, ToggleRowTitleClickFlipsTheSwitch) {
  ToggleRow row(QStringLiteral("Auto-update"), false);
  row.resize(360, 44);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  QSignalSpy toggled(&row, &ToggleRow::toggled);
  auto* title = row.findChild<QLabel*>(QStringLiteral("rowTitle"));
  ASSERT_TRUE(title);
  QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
  EXPECT_TRUE(row.toggle()->isChecked());
  QTest::mouseClick(row.toggle(), Qt::LeftButton, {}, row.toggle()->rect().center());
  EXPECT_FALSE(row.toggle()->isChecked());
  EXPECT_EQ(toggled.count(), 2);
}

TEST(Kit, BadgeEmptyTakesNoSpacePillNeverWraps) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* first = new QLabel(QStringLiteral("a"));
  auto* empty = new Badge(QString(), palette::danger());
  auto* second = new QLabel(QStringLiteral("b"));
  layout->addWidget(first);
  layout->addWidget(empty);
  layout->addWidget(second);
  layout->addStretch(1);
  row.resize(300, 40);
  row.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(empty->isVisible());
  EXPECT_EQ(second->geometry().left() - first->geometry().right() - 1, 10);  // one gap, not two

  Pill emptyPill(QString(), palette::info(), false);
  EXPECT_EQ(emptyPill.sizeHint(), QSize(16, QFontMetrics(emptyPill.font()).height() + 6));
  Pill longPill(QStringLiteral("a rather long pill text that would wrap"), palette::info(), true);
  EXPECT_GT(longPill.sizeHint().width(), 200);
  EXPECT_EQ(longPill.sizeHint().height(), emptyPill.sizeHint().height());
  EXPECT_EQ(longPill.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(longPill.textColour(), QColor(Qt::white));
  Pill tinted(QStringLiteral("x"), palette::info(), false);
  EXPECT_EQ(tinted.textColour(), palette::info());
  EXPECT_NEAR(tinted.fill().alphaF(), 0.12, 0.01);
}

TEST(Kit, BannerStylesAndOverride) {
  struct Case {
    BannerStyle style;
    QColor colour;
    const char* symbol;
  };
  const Case cases[] = {{BannerStyle::info, palette::info(), "info.circle.fill"},
                        {BannerStyle::warning, palette::warning(), "exclamationmark.triangle.fill"},
                        {BannerStyle::error, palette::danger(), "xmark.octagon.fill"},
                        {BannerStyle::success, palette::success(), "checkmark.circle.fill"}};
  for (const auto& c : cases) {
    InlineBanner banner(QStringLiteral("m"), c.style);
    EXPECT_EQ(banner.colour(), c.colour);
    EXPECT_EQ(banner.symbol(), QString::fromLatin1(c.symbol));
  }
  InlineBanner custom(QStringLiteral("m"), BannerStyle::warning, QStringLiteral("bolt.fill"));
  EXPECT_EQ(custom.symbol(), "bolt.fill");
  EXPECT_EQ(custom.colour(), palette::warning());

  InlineBanner shortOne(QStringLiteral("short"), BannerStyle::info);
  InlineBanner longOne(QString(QStringLiteral("a long message that needs many lines ")).repeated(8), BannerStyle::info);
  int shortHeight = shortOne.heightForWidth(300) > 0 ? shortOne.heightForWidth(300) : shortOne.sizeHint().height();
  EXPECT_GT(longOne.heightForWidth(300), shortHeight);
}

TEST(Kit, EmptyStateButtonNeedsTitleAndAction) {
  int called = 0;
  struct Case {
    const char* name;
    std::optional<QString> title;
    bool withAction;
    bool button;
  };
  const Case cases[] = {{"both", QStringLiteral("Add"), true, true},
                        {"title only", QStringLiteral("Add"), false, false},
                        {"action only", std::nullopt, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyStateView view(QStringLiteral("tray"), QStringLiteral("No Rules"), std::nullopt, c.title,
                        c.withAction ? std::function<void()>([&called] { ++called; }) : std::function<void()>());
    auto* button = view.findChild<QPushButton*>("emptyStateAction");
    EXPECT_EQ(button != nullptr, c.button);
    EXPECT_EQ(view.findChild<QLabel*>("emptyStateSubtitle"), nullptr);
    if (button) {
      EXPECT_LE(button->maximumWidth(), 220);
      button->click();
    }
  }
  EXPECT_EQ(called, 1);
}

TEST(Kit, ProtocolRowMarksUnavailableAndSelected) {
  ProtocolBadgeRow lua(ProxyProtocol::lua, true);
  auto* badge = lua.findChild<Badge*>("badge");
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->text(), "UNAVAILABLE");
  EXPECT_NE(lua.findChild<QLabel*>("protocolSelected"), nullptr);
  ProtocolBadgeRow other(ProxyProtocol::trojan, false);
  EXPECT_EQ(other.findChild<Badge*>("badge"), nullptr);
  EXPECT_EQ(other.findChild<QLabel*>("protocolSelected"), nullptr);
}

TEST(Kit, StatTileSpeaksLabelAndValue) {
  StatTile tile(QStringLiteral("Servers"), QStringLiteral("12"), std::nullopt, palette::info());
  EXPECT_EQ(tile.accessibleName(), "Servers: 12");
  EXPECT_EQ(tile.findChild<QLabel*>("statValue")->text(), "12");
}

TEST(Kit, HelpSheetOneAtATimeDoneCloses) {
  QWidget window;
  auto* help = new HelpButton(QStringLiteral("Rules"), QStringLiteral("Stored *as is*."), &window);
  window.show();
  EXPECT_EQ(help->accessibleName(), "Help: Rules");
  QSignalSpy showing(help, &HelpButton::showingHelpChanged);
  help->click();
  help->click();
  ASSERT_TRUE(help->showingHelp());
  EXPECT_EQ(window.findChildren<QDialog*>("helpSheet").size(), 1);
  EXPECT_EQ(help->sheet()->findChild<QLabel*>("helpExplanation")->text(), "Stored *as is*.");
  help->sheet()->findChild<QPushButton*>("helpDone")->click();
  EXPECT_FALSE(help->showingHelp());
  help->click();  // opens again after closing
  ASSERT_TRUE(help->showingHelp());
  help->sheet()->reject();  // the window manager's close
  EXPECT_FALSE(help->showingHelp());
  EXPECT_EQ(showing.count(), 4);
}

TEST(Kit, GlassLayersFollowProminenceAndTint) {
  GlassStyle regular;
  GlassStyle clear;
  clear.prominence = GlassProminence::clear;
  auto r = glassLayers(regular, ColourScheme::light);
  auto c = glassLayers(clear, ColourScheme::light);
  EXPECT_GT(r.material.alphaF(), c.material.alphaF());  // thin over ultra-thin
  EXPECT_FALSE(r.tint);
  GlassStyle tinted;
  tinted.tint = palette::brandViolet();
  auto t = glassLayers(tinted, ColourScheme::dark);
  ASSERT_TRUE(t.tint);
  EXPECT_NEAR(t.tint->alphaF(), 0.16, 0.01);
  EXPECT_EQ(t.tint->rgb(), palette::brandViolet().rgb());
  EXPECT_NEAR(r.rimTop.alphaF(), 0.35, 0.01);
  EXPECT_NEAR(r.rimBottom.alphaF(), 0.05, 0.01);

  // Radius 0 leaves the corner pixel covered; a round one leaves it clear.
  for (qreal cornerRadius : {0.0, 12.0}) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    GlassStyle style;
    style.cornerRadius = cornerRadius;
    paintGlass(painter, QRectF(0, 0, 40, 40), style, ColourScheme::light);
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)) > 0, cornerRadius == 0) << cornerRadius;
  }
}

TEST(Kit, AtmosphereSameFillInEveryState) {
  AtmosphereView view;
  view.resize(50, 50);
  QImage idle = view.grab().toImage();
  view.setState(AtmosphereState::active);
  EXPECT_EQ(view.grab().toImage(), idle);
  EXPECT_EQ(idle.pixelColor(25, 25), view.palette().color(QPalette::Window));
}

}  // namespace
}  // namespace vindle::app
