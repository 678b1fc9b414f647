// The test helpers other tests lean on: peer processes that never outlive
// their test, and servers that never hang a test on the way out.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/tests/peers.h"
#include "testing/child_process.h"
#include "testing/net_helpers.h"

namespace {

using namespace vc::testing;
using namespace std::chrono_literals;

// False once the process is gone or only a zombie is left of it.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 20ms) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return !alive(pid);
}

std::string temp_file(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "-" + std::to_string(::getpid());
}

TEST(ChildProcess, PeerDiesWithATestThatCrashes) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // A test that starts a peer and then dies without any clean-up.
    ::close(pipe_fds[0]);
    auto* peer = new ChildProcess;
    pid_t pid = peer->start({"sleep", "60"}, ChildProcess::Options{}) ? peer->pid() : -1;
    if (::write(pipe_fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(2);
    ::kill(::getpid(), SIGKILL);
  }
  ::close(pipe_fds[1]);
  pid_t peer = -1;
  ASSERT_EQ(::read(pipe_fds[0], &peer, sizeof peer), static_cast<ssize_t>(sizeof peer));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(test, &status, 0), test);
  ASSERT_GT(peer, 0);
  EXPECT_TRUE(gone_within(peer, 10s)) << "the peer outlived its test";
}

TEST(ChildProcess, StopEndsAPeerThatIgnoresTerm) {
  ChildProcess peer;
  // The ignored TERM survives the exec into sleep.
  ASSERT_TRUE(peer.start({"/bin/sh", "-c", "trap '' TERM; exec sleep 60"}, ChildProcess::Options{}));
  pid_t pid = peer.pid();
  std::this_thread::sleep_for(100ms);  // let the shell set its trap
  peer.stop(200ms);
  EXPECT_FALSE(peer.running());
  EXPECT_FALSE(alive(pid));
}

TEST(ChildProcess, OutputAndStartFailures) {
  std::string out = temp_file("vc-child-output");
  std::ofstream(out) << "earlier\n";
  ChildProcess peer;
  ASSERT_TRUE(peer.start({"sh", "-c", "echo to-stdout; echo to-stderr >&2; read line || echo no-input"},
                         ChildProcess::Options{.output = out, .stdin_from_null = true}));
  for (int i = 0; i < 500 && peer.running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(peer.running());
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "earlier\nto-stdout\nto-stderr\nno-input\n");
  ::unlink(out.c_str());

  EXPECT_FALSE(peer.start({"/nonexistent/peer"}, ChildProcess::Options{}));
  EXPECT_FALSE(peer.start({"no-such-peer-program"}, ChildProcess::Options{}));
  EXPECT_FALSE(peer.start({"/bin/true"}, std::string("/nonexistent/dir/out.log")));
  EXPECT_FALSE(peer.running());
}

// A test skipped for a missing peer names every program it needs, so one
// install brings them all.
TEST(ProgramsMissing, NamesEveryNeededProgramWhenOneIsMissing) {
  EXPECT_EQ(programs_missing({"/bin/sh"}), "");
  EXPECT_EQ(programs_missing({"/nonexistent/bin/peer"}), "peer is needed (scripts/install-deps.sh)");
  EXPECT_EQ(programs_missing({"/bin/sh", "/nonexistent/peer"}), "sh and peer are needed (scripts/install-deps.sh)");
  EXPECT_EQ(programs_missing({"/nonexistent/a", "/bin/sh", "/nonexistent/c"}),
            "a, sh and c are needed (scripts/install-deps.sh)");
}

TEST(EchoServer, EchoesAndEndsConnectionsStillOpenWhenItGoesAway) {
  int fd = -1;
  {
    EchoServer echo;
    fd = connect_loopback(echo.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_text(fd, "ping"));
    EXPECT_EQ(read_n(fd, 4), "ping");
  }  // the client is still connected here
  bool eof = false;
  EXPECT_EQ(read_all(fd, &eof), "");
  EXPECT_TRUE(eof);
  ::close(fd);
}

TEST(ScriptedServer, HandlerReadsGiveUpAfterTheReceiveTimeout) {
  std::atomic<bool> timed_out{false};
  {
    ScriptedServer server(
        [&](int c) {
          char b;
          timed_out = ::recv(c, &b, 1, 0) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        },
        ScriptedServer::Options{.receive_timeout_ms = 50});
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    bool eof = false;
    read_all(fd, &eof);  // the handler returns and the server closes
    EXPECT_TRUE(eof);
    ::close(fd);
  }
  EXPECT_TRUE(timed_out);
}

}  // namespace
