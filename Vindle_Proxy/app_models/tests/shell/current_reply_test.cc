#include "app_models/shell/current_reply.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <memory>

namespace vindle::app {
namespace {

struct Screen : QObject {
  std::uint64_t generation_ = 0;
};

// A reply is made at the request and called when the answer comes; what
// happened in between decides whether the answer still reaches the screen.
TEST(CurrentReply, OnlyTheLivingScreenOfTheSameGenerationHearsTheAnswer) {
  using Step = std::function<void(std::unique_ptr<Screen>&)>;
  const Step nothing = [](std::unique_ptr<Screen>&) {};
  const Step signOut = [](std::unique_ptr<Screen>& s) { ++s->generation_; };
  const Step close = [](std::unique_ptr<Screen>& s) { s.reset(); };
  const struct {
    const char* name;
    Step before;   // before the request
    Step between;  // between the request and its answer
    bool heard;
  } cases[] = {
      {"nothing happened", nothing, nothing, true},
      {"signed out while waiting", nothing, signOut, false},
      {"asked after a sign-out", signOut, nothing, true},
      {"screen closed while waiting", nothing, close, false},
  };
  for (const auto& c : cases) {
    auto screen = std::make_unique<Screen>();
    screen->generation_ = 7;
    c.before(screen);
    int heard = 0;
    std::function<void(int)> reply = currentReply(screen.get(), screen->generation_, [&](int answer) { heard = answer; });
    std::function<void()> bare = currentReply(screen.get(), screen->generation_, [&] { ++heard; });
    c.between(screen);
    reply(41);
    bare();
    EXPECT_EQ(heard, c.heard ? 42 : 0) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
