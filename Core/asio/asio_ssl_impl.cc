// The compiled part of Asio's TLS streams, against BoringSSL's headers. Apart
// from the rest of Asio so that targets without TLS never link BoringSSL.
#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio
#include <boost/asio/ssl/impl/src.hpp>
