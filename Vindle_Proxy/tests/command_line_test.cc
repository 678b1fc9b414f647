#include "cli/command_line.h"

#include "cli/verbs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vindle::cli {
namespace {

struct Result {
  int status;
  std::string out, err;
  Invocation* seen = nullptr;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cl_.add({.name = "link parse", .arguments = "LINK|-", .summary = "parse", .options = {{"json", false, ""}},
             .minPositional = 1, .maxPositional = 1, .run = [this](Invocation& inv) {
               positional_ = inv.positional;
               json_ = inv.json();
               return kExitOk;
             }});
    cl_.add({.name = "serve", .summary = "serve", .options = {{"port", true, ""}}, .run = [this](Invocation& inv) {
               port_ = inv.option("port");
               return kExitOk;
             }});
  }
  Result run(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    int status = cl_.run(args, in, out, err);
    return {status, out.str(), err.str()};
  }
  CommandLine cl_{"vindleproxy", "1.2.3", app::CoreServiceAccess::process()};
  std::vector<std::string> positional_;
  bool json_ = false;
  std::optional<std::string> port_;
};

TEST_F(CommandLineTest, VersionAndHelp) {
  EXPECT_EQ(run({"--version"}).out, "vindleproxy 1.2.3\n");
  auto help = run({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("link parse LINK|-"), std::string::npos);
  EXPECT_EQ(run({}).status, kExitUsage);
}

TEST_F(CommandLineTest, TwoWordVerbsAndOptions) {
  EXPECT_EQ(run({"link", "parse", "--json", "ss://x"}).status, kExitOk);
  EXPECT_EQ(positional_, std::vector<std::string>{"ss://x"});
  EXPECT_TRUE(json_);
  EXPECT_EQ(run({"link", "parse", "--", "--json"}).status, kExitOk);  // "--" ends options
  EXPECT_EQ(positional_, std::vector<std::string>{"--json"});
  EXPECT_EQ(run({"serve", "--port=1080"}).status, kExitOk);
  EXPECT_EQ(port_, "1080");
  EXPECT_EQ(run({"serve", "--port", "8"}).status, kExitOk);
  EXPECT_EQ(port_, "8");
}

TEST_F(CommandLineTest, UsageErrorsExitTwo) {
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"frobnicate"}, "unknown verb 'frobnicate'"},
      {{"link"}, "try: 'link parse'"},
      {{"link", "eat"}, "try: 'link parse'"},
      {{"link", "parse"}, "wrong number of arguments"},
      {{"link", "parse", "a", "b"}, "wrong number of arguments"},
      {{"serve", "--bogus"}, "unknown option '--bogus'"},
      {{"serve", "--port"}, "needs a value"},
  };
  for (auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, kExitUsage) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// The storing verbs are named apart from where they are registered: each
// name must still be a verb of the program, or a renamed verb would run
// without the shared directory's check.
TEST(StoringVerbs, EveryNameIsARegisteredVerb) {
  CommandLine program("vindleproxy", "test", app::CoreServiceAccess::process());
  addAllVerbs(program);
  EXPECT_GE(storingVerbs().size(), 40u);
  for (const auto& name : storingVerbs()) EXPECT_TRUE(program.has(name)) << name;
}

}  // namespace
}  // namespace vindle::cli
