#include "support/named_value.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace vindle {
namespace {

enum class Shade { light, dark, system };

std::string_view shadeName(Shade shade) {
  constexpr std::string_view kNames[] = {"Light", "Dark", "System"};
  return kNames[static_cast<int>(shade)];
}

TEST(ValueNamed, ReadsBackWhatTheNameWrites) {
  constexpr std::array kShades{Shade::light, Shade::dark, Shade::system};
  struct Case {
    const char* text;
    std::optional<Shade> expected;
  } cases[] = {
      {"Light", Shade::light},
      {"Dark", Shade::dark},
      {"System", Shade::system},
      {"dark", std::nullopt},    // letter case counts
      {" Dark", std::nullopt},   // no trimming
      {"", std::nullopt},
      {"Darker", std::nullopt},  // whole names only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueNamed(kShades, shadeName, std::string_view(c.text)), c.expected) << '"' << c.text << '"';
  }
}

TEST(ValueNamed, FirstOfTwoValuesWithOneNameWins) {
  const int values[] = {3, 13, 23};
  auto lastDigit = [](int v) { return std::to_string(v % 10); };
  EXPECT_EQ(valueNamed(values, lastDigit, std::string("3")), 3);
  EXPECT_EQ(valueNamed(std::array<int, 0>{}, lastDigit, std::string("3")), std::nullopt);
}

constexpr std::array<std::string_view, 3> kShadeTable{"light", "dark", "system"};

struct ShadeRow {
  Shade shade;
  const char* label;
};
constexpr ShadeRow kShadeRows[] = {{Shade::dark, "Dark"}, {Shade::light, "Light"}, {Shade::dark, "Dark again"}};

TEST(RowWith, FirstRowWithTheKeyOrTheFallback) {
  constexpr ShadeRow kNone{Shade::system, "none"};
  EXPECT_STREQ(rowWith(kShadeRows, &ShadeRow::shade, Shade::light, kNone).label, "Light");
  EXPECT_STREQ(rowWith(kShadeRows, &ShadeRow::shade, Shade::dark, kNone).label, "Dark");
  EXPECT_EQ(&rowWith(kShadeRows, &ShadeRow::shade, Shade::system, kNone), &kNone);
}

struct ShadeText {
  Shade shade;
  std::string_view text;
};
constexpr std::array<ShadeText, 3> kShadeTexts{{{Shade::dark, "Dark"}, {Shade::light, "Light"}, {Shade::dark, "Dim"}}};

TEST(RowTable, ColumnInRowOrder) {
  constexpr auto shades = columnOf(kShadeTexts, &ShadeText::shade);
  EXPECT_EQ(shades, (std::array{Shade::dark, Shade::light, Shade::dark}));
}

TEST(RowTable, ColumnOfTheFirstRowWithTheKey) {
  struct Case {
    const char* text;
    std::optional<Shade> expected;
  } cases[] = {
      {"Light", Shade::light}, {"Dim", Shade::dark}, {"light", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(columnWhere(kShadeTexts, &ShadeText::text, c.text, &ShadeText::shade), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(columnWhere(kShadeTexts, &ShadeText::shade, Shade::dark, &ShadeText::text), "Dark");
}

TEST(NameTable, NamesAndReadsBackEveryEnumeratorInOrder) {
  const auto all = enumeratorsOf<Shade>(kShadeTable);
  ASSERT_EQ(all, (std::array{Shade::light, Shade::dark, Shade::system}));
  for (Shade shade : all) {
    SCOPED_TRACE(static_cast<int>(shade));
    EXPECT_EQ(enumeratorNamed<Shade>(kShadeTable, nameAt(kShadeTable, shade)), shade);
  }
  EXPECT_EQ(nameAt(kShadeTable, Shade::dark), "dark");
  EXPECT_EQ(nameAt(kShadeTable, static_cast<Shade>(3)), "");  // past the table's end
}

TEST(NameTable, UnknownTextsReadAsNothing) {
  for (const char* text : {"Dark", "", " dark", "darker"}) {
    EXPECT_EQ(enumeratorNamed<Shade>(kShadeTable, text), std::nullopt) << '"' << text << '"';
  }
  constexpr std::array<std::string_view, 2> kTwice{"same", "same"};
  EXPECT_EQ(enumeratorNamed<Shade>(kTwice, "same"), Shade::light);
}

}  // namespace
}  // namespace vindle
