#include "support/fake_address_pool.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vindle {
namespace {

// One step of a scenario: assign `name` (expecting `index` and `created`), or
// look `index` up (expecting `name`, "" for none), touching it or not.
struct Step {
  enum Kind { assign, look, peek } kind;
  const char* name;
  std::uint32_t index;
  bool created = false;
};

struct Scenario {
  const char* title;
  std::uint32_t range;
  std::size_t capacity;
  std::vector<Step> steps;
};

const Scenario kScenarios[] = {
    {"names keep their index; exact spelling counts",
     4, 4,
     {{Step::assign, "a", 0, true}, {Step::assign, "a", 0, false}, {Step::assign, "A", 1, true},
      {Step::peek, "a", 0}, {Step::peek, "", 2}}},
    {"full pool gives up its least recently used name",
     3, 3,
     {{Step::assign, "a", 0, true}, {Step::assign, "b", 1, true}, {Step::assign, "c", 2, true},
      {Step::assign, "a", 0, false},  // a is now the most recent: b is the oldest
      {Step::assign, "d", 1, true}, {Step::peek, "d", 1}, {Step::assign, "b", 2, true}}},
    {"a lookup that touches keeps the name; one that does not leaves it oldest",
     2, 2,
     {{Step::assign, "a", 0, true}, {Step::assign, "b", 1, true}, {Step::peek, "a", 0},
      {Step::assign, "c", 0, true}, {Step::look, "b", 1}, {Step::assign, "d", 0, true}, {Step::peek, "b", 1}}},
    {"a range larger than the pool: full before the counter comes round",
     3, 2,
     {{Step::assign, "a", 0, true}, {Step::assign, "b", 1, true},
      {Step::assign, "c", 0, true},  // full: a's index
      {Step::assign, "d", 1, true}}},
    {"a longer name takes a short one's place and is found by its own spelling",
     2, 2,
     {{Step::assign, "a", 0, true}, {Step::assign, "b", 1, true},
      {Step::assign, "a-name-far-longer-than-any-inline-string.example", 0, true},
      {Step::assign, "a-name-far-longer-than-any-inline-string.example", 0, false},
      {Step::assign, "a", 1, true},  // b was the oldest
      {Step::peek, "a-name-far-longer-than-any-inline-string.example", 0},
      {Step::assign, "b", 0, true}, {Step::assign, "a", 1, false}, {Step::peek, "b", 0}}},
};

TEST(FakeAddressPool, Scenarios) {
  for (const auto& s : kScenarios) {
    FakeAddressPool pool(s.range, s.capacity);
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      if (step.kind == Step::assign) {
        auto got = pool.assign(step.name);
        EXPECT_EQ(got.index, step.index) << s.title << ", step " << i;
        EXPECT_EQ(got.created, step.created) << s.title << ", step " << i;
      } else {
        const std::string* name = pool.nameAt(step.index, step.kind == Step::look);
        EXPECT_EQ(name ? *name : "", step.name) << s.title << ", step " << i;
      }
      EXPECT_LE(pool.size(), s.capacity) << s.title;
    }
  }
}

TEST(FakeAddressPool, ResetEmptiesAndRestartsTheCounter) {
  FakeAddressPool pool(8, 8);
  pool.assign("a");
  pool.assign("b");
  pool.reset();
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(pool.nameAt(0, false), nullptr);
  EXPECT_EQ(pool.assign("b").index, 0u);
}

}  // namespace
}  // namespace vindle
