#include "byte_stream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

namespace vc::alt {

Error socket_error(const boost::system::error_code& ec) { return Error{"TCP", ec.value(), ec.message()}; }

void SocketStream::read_some(std::span<std::uint8_t> buf, ReadDone done) {
  socket_.async_read_some(boost::asio::buffer(buf.data(), buf.size()),
                          [done = std::move(done)](const boost::system::error_code& ec, std::size_t n) {
                            if (ec == boost::asio::error::eof) return done(std::nullopt, 0);
                            if (ec) return done(socket_error(ec), 0);
                            done(std::nullopt, n);
                          });
}

void SocketStream::write_all(std::span<const std::uint8_t> data, WriteDone done) {
  boost::asio::async_write(socket_, boost::asio::buffer(data.data(), data.size()),
                           [done = std::move(done)](const boost::system::error_code& ec, std::size_t) {
                             if (ec) return done(socket_error(ec));
                             done(std::nullopt);
                           });
}

void SocketStream::shutdown_write() {
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

void SocketStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace vc::alt
