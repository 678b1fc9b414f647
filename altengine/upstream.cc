#include "upstream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <memory>

namespace vc::alt {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct Attempt {
  explicit Attempt(asio::any_io_executor ex) : resolver(ex), socket(ex) {}
  tcp::resolver resolver;
  tcp::socket socket;
  bool cancelled = false;
};

}  // namespace

void TcpUpstream::connect(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                          ConnectDone done, std::function<void()>& cancel) {
  auto attempt = std::make_shared<Attempt>(executor);
  cancel = [attempt, executor] {
    asio::post(executor, [attempt] {
      attempt->cancelled = true;
      attempt->resolver.cancel();
      boost::system::error_code ignored;
      attempt->socket.close(ignored);
    });
  };
  attempt->resolver.async_resolve(
      host, std::to_string(port), tcp::resolver::numeric_service,
      [attempt, done = std::move(done)](const boost::system::error_code& ec, tcp::resolver::results_type results) {
        if (ec || attempt->cancelled) {
          return done(attempt->cancelled ? Error{"TCP", ECANCELED, "Connection cancelled"} : socket_error(ec),
                      nullptr);
        }
        asio::async_connect(attempt->socket, results,
                            [attempt, done](const boost::system::error_code& cec, const tcp::endpoint&) {
                              if (cec || attempt->cancelled) {
                                return done(attempt->cancelled ? Error{"TCP", ECANCELED, "Connection cancelled"}
                                                               : socket_error(cec),
                                            nullptr);
                              }
                              boost::system::error_code ignored;
                              attempt->socket.set_option(tcp::no_delay(true), ignored);
                              done(std::nullopt, std::make_unique<SocketStream>(std::move(attempt->socket)));
                            });
      });
}

}  // namespace vc::alt
