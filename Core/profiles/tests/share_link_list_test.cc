#include "profiles/share_link_list.h"

#include <gtest/gtest.h>

#include <set>

namespace vindle::profiles {
namespace {

constexpr std::string_view kLink = "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#";

std::string link(std::string_view name) { return std::string(kLink) + std::string(name); }

TEST(UniqueNamesTest, EachNameIsGivenOnce) {
  struct Case {
    const char* title;
    std::vector<std::string> asked;
    std::vector<std::string> given;
  };
  const Case cases[] = {
      {"distinct names stay", {"a", "b"}, {"a", "b"}},
      {"repeats count up", {"a", "a", "a"}, {"a", "a (2)", "a (3)"}},
      {"a name taken by a count is passed over", {"a (2)", "a", "a"}, {"a (2)", "a", "a (3)"}},
      {"a later name equal to a count gets its own", {"a", "a", "a (2)"}, {"a", "a (2)", "a (2) (2)"}},
      {"the empty name too", {"", ""}, {"", " (2)"}},
  };
  for (const auto& c : cases) {
    UniqueNames names;
    std::vector<std::string> given;
    for (const auto& n : c.asked) given.push_back(names.take(n));
    EXPECT_EQ(given, c.given) << c.title;
  }
}

TEST(ShareLinkListTest, CountsTheServersAndTellsEachRefusedLine) {
  std::vector<ConfigDiagnostic> findings;
  auto list = ShareLinkList::read(link("HK") + "\r\n\nnot a link\n  " + link("HK") + "  \n" + link("JP"), &findings);
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(list.clashCount(), 3u);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].path, "lines[3]");  // "\r" and "\n" each end a line
}

TEST(ShareLinkListTest, EachReadNamesTheServersApartWithNewIds) {
  auto list = ShareLinkList::read(link("HK") + "\n" + link("HK") + "\n" + link("HK%20(2)") + "\n");
  auto readAll = [&] {
    std::vector<ProxyServer> out;
    auto reader = list.reader();
    while (auto s = reader.next()) out.push_back(std::move(*s));
    return out;
  };
  auto first = readAll();
  auto second = readAll();
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  std::vector<std::string> names;
  std::set<Uuid> ids;
  for (std::size_t i = 0; i < 3; ++i) {
    names.push_back(first[i].name);
    EXPECT_EQ(first[i].name, second[i].name);
    EXPECT_EQ(first[i].password, std::optional<std::string>("pass"));
    ids.insert(first[i].id);
    ids.insert(second[i].id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"HK", "HK (2)", "HK (2) (2)"}));
  EXPECT_EQ(ids.size(), 6u);
  // All at once, for small lists, the names as the lines give them.
  auto all = list.servers();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].name, "HK");
}

TEST(ShareLinkListTest, NothingReadableCountsNothing) {
  std::vector<ConfigDiagnostic> findings;
  auto list = ShareLinkList::read("\n\nvmess://%%%\n", &findings);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(findings.size(), 1u);
  EXPECT_FALSE(list.reader().next());
}

}  // namespace
}  // namespace vindle::profiles
