// The fake-IP DNS server on a UDP port of its own, for answer-rate runs:
//   vindle-fakeip-dns ADDRESS PORT
// Answers from the fake-IP pool, no upstream lookups, no logs; stops on
// SIGINT or SIGTERM and prints the answers it gave.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "dns/fakeip_dns_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT\n", argv[0]);
    return 2;
  }
  boost::asio::io_context io;
  vindle::dns::FakeIPPool pool;
  vindle::dns::DNSCache cache;
  auto server = std::make_shared<vindle::dns::FakeIPDNSServer>(
      io, nullptr, std::vector<std::shared_ptr<vindle::dns::UpstreamClient>>{}, vindle::dns::FakeIPServerEvents{}, pool,
      cache);
  std::string why;
  auto listener = vindle::dns::FakeIPUDPListener::bind(io, server, argv[1],
                                                       static_cast<std::uint16_t>(std::atoi(argv[2])), &why);
  if (!listener) {
    std::fprintf(stderr, "cannot listen: %s\n", why.c_str());
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    listener->stop();
    io.stop();
  });
  std::printf("listening on %s:%u\n", argv[1], static_cast<unsigned>(listener->port()));
  std::fflush(stdout);
  io.run();
  return 0;
}
