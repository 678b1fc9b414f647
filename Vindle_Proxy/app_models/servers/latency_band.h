#pragma once

namespace vindle::app {

// How a server's measured latency is marked: not measured (or no usable
// value), offline (the test got no answer), and good, fair or poor by time.
enum class LatencyBand { none, offline, good, fair, poor };

}  // namespace vindle::app
