// vindle-doq-test-server CERT KEY UPSTREAM_PORT: the tests' DoQ server as a
// program for the benchmark scripts. Prints its port, serves until killed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "doq_test_server.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vindle-doq-test-server CERT KEY UPSTREAM_PORT\n");
    return 2;
  }
  vindle::dns::testing::DoQTestServer server(argv[1], argv[2], std::stoi(argv[3]),
                                             vindle::dns::testing::DoQTestServer::Mode::forward);
  if (!server.ready()) {
    std::fprintf(stderr, "%s\n", server.why().c_str());
    return 1;
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
