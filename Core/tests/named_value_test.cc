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

}  // namespace
}  // namespace vindle
