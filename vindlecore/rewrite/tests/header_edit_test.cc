// The header edits over a plain list of lines, with the settings each rule
// dialect uses.
#include "rewrite/header_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vc::rewrite {
namespace {

using List = std::vector<std::pair<std::string, std::string>>;

// Lines in a vector, with room for `room` more bytes of names and values.
class VectorLines final : public HeaderLines {
 public:
  VectorLines(List lines, size_t room) : lines_(std::move(lines)), room_(room) {}
  size_t size() const override { return lines_.size(); }
  std::string_view name(size_t i) const override { return lines_[i].first; }
  std::string_view value(size_t i) const override { return lines_[i].second; }
  bool set_value(size_t i, std::string_view value) override {
    if (value.size() > lines_[i].second.size() + room_) return false;
    room_ = room_ + lines_[i].second.size() - value.size();
    lines_[i].second = value;
    return true;
  }
  bool append(std::string_view name, std::string_view value) override {
    if (name.size() + value.size() > room_) return false;
    room_ -= name.size() + value.size();
    lines_.emplace_back(name, value);
    return true;
  }
  void erase(size_t i) override { lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i)); }
  List lines_;
  size_t room_;
};

const List kHead = {{"Host", "h"}, {"accept", "x"}, {"X", "1"}, {"ACCEPT", "y"}};

struct SetRow {
  const char* name;
  HeaderSet how;
  const char* header;
  size_t room;
  bool result;
  List after;
};

class SetHeaderTest : public ::testing::TestWithParam<SetRow> {};

TEST_P(SetHeaderTest, Sets) {
  const SetRow& r = GetParam();
  VectorLines lines(kHead, r.room);
  EXPECT_EQ(set_header(lines, r.header, "v", r.how), r.result);
  EXPECT_EQ(lines.lines_, r.after);
}

constexpr HeaderSet kEvery{.every_line = true, .add_when_missing = false};
constexpr HeaderSet kFirstOrAdd{.every_line = false, .add_when_missing = true};

INSTANTIATE_TEST_SUITE_P(
    Rows, SetHeaderTest,
    ::testing::Values(
        SetRow{"every_line", kEvery, "Accept", 100, true, {{"Host", "h"}, {"accept", "v"}, {"X", "1"}, {"ACCEPT", "v"}}},
        SetRow{"first_line", kFirstOrAdd, "Accept", 100, true, {{"Host", "h"}, {"accept", "v"}, {"X", "1"}, {"ACCEPT", "y"}}},
        SetRow{"missing_not_added", kEvery, "New", 100, false, kHead},
        SetRow{"missing_added", kFirstOrAdd, "New", 100, true,
               {{"Host", "h"}, {"accept", "x"}, {"X", "1"}, {"ACCEPT", "y"}, {"New", "v"}}},
        SetRow{"no_room_to_add", kFirstOrAdd, "New", 3, false, kHead},
        SetRow{"name_is_not_a_prefix", kEvery, "Hos", 100, false, kHead}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HeaderEdit, RemoveAndFind) {
  VectorLines lines(kHead, 0);
  EXPECT_EQ(find_header(lines, "ACCEPT", 2), 3u);
  EXPECT_EQ(find_header(lines, "none"), kNoLine);
  EXPECT_EQ(remove_header(lines, "Accept"), 2u);
  EXPECT_EQ(lines.lines_, (List{{"Host", "h"}, {"X", "1"}}));
  EXPECT_EQ(remove_header(lines, "Accept"), 0u);
}

}  // namespace
}  // namespace vc::rewrite
