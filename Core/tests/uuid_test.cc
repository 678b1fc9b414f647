#include "support/uuid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "testing/child_process.h"

namespace vindle {
namespace {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  auto id = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(id->lowercaseString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), id);
}

TEST(Uuid, RefusesNonCanonicalText) {
  for (const char* bad : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
                          "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "e621e1f8-c36c-495a-93fc-0c247a3e6e5g",
                          "e621e1f8-c36c-495a-93fc_0c247a3e6e5f"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid id = Uuid::random();
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] >> 6, 2);
    EXPECT_TRUE(seen.insert(id).second);
    EXPECT_EQ(Uuid::parse(id.string()), id);
  }
}

// Ids come from a block of random bytes drawn ahead: a forked child must not
// hand out the ids its parent is about to.
TEST(Uuid, ForkedChildNeverRepeatsItsParentsNextIds) {
  (void)Uuid::random();  // the block is drawn
  auto child = vindle::testing::runInChild([](int report) {
    for (int i = 0; i < 8; ++i) {
      Uuid id = Uuid::random();
      if (::write(report, id.bytes().data(), id.bytes().size()) != static_cast<ssize_t>(id.bytes().size())) ::_exit(1);
    }
  });
  std::unordered_set<Uuid> parent;
  for (int i = 0; i < 8; ++i) parent.insert(Uuid::random());
  Uuid::Bytes bytes;
  int fromChild = 0;
  for (size_t at = 0; at + bytes.size() <= child.said.size(); at += bytes.size()) {
    ++fromChild;
    std::copy_n(child.said.data() + at, bytes.size(), reinterpret_cast<char*>(bytes.data()));
    EXPECT_FALSE(parent.count(Uuid(bytes)));
  }
  EXPECT_EQ(fromChild, 8);
  EXPECT_EQ(child.exitCode, 0);
}

}  // namespace
}  // namespace vindle
