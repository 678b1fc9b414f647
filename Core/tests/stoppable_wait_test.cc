#include "support/stoppable_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/unique_fd.h"

namespace vindle {
namespace {

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read.reset(fds[0]);
      write.reset(fds[1]);
    }
  }
  void put() const { ASSERT_EQ(::write(write.get(), "x", 1), 1); }
  UniqueFd read, write;
};

TEST(StoppableWait, WhatEndsTheWait) {
  struct Case {
    const char* name;
    bool data, stop, readable;
  };
  const Case cases[] = {
      {"data", true, false, true},
      {"stop", false, true, false},
      {"a stop wins over data", true, true, false},
  };
  for (const Case& c : cases) {
    Pipe watched, stop;
    if (c.data) watched.put();
    if (c.stop) stop.put();
    EXPECT_EQ(waitReadableUnlessStopped(watched.read.get(), stop.read.get()), c.readable) << c.name;
  }
}

TEST(StoppableWait, StopFromAnotherThreadEndsABlockedWait) {
  Pipe watched, stop;
  std::thread stopper([&] { stop.put(); });
  EXPECT_FALSE(waitReadableUnlessStopped(watched.read.get(), stop.read.get()));
  stopper.join();
}

TEST(StoppableWait, AClosedWriterMakesTheWatchedEndReadable) {
  Pipe watched, stop;
  watched.write.reset();
  EXPECT_TRUE(waitReadableUnlessStopped(watched.read.get(), stop.read.get()));
}

}  // namespace
}  // namespace vindle
