// The compiled part of Boost.Asio, built once for the whole program. Every
// target that includes Asio links vindle::asio, which defines
// BOOST_ASIO_SEPARATE_COMPILATION for it; the headers then declare what this
// file defines instead of compiling it again in every translation unit.
#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio
#include <boost/asio/impl/src.hpp>
