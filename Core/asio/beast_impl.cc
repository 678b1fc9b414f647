// The compiled part of Boost.Beast (HTTP parser, fields, status texts, zlib,
// WebSocket helpers), built once; vindle::beast defines
// BOOST_BEAST_SEPARATE_COMPILATION for every target that links it.
#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio
#include <boost/beast/src.hpp>
