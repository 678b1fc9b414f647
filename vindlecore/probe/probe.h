// Latency probes: the group prober that measures policy-group members from
// the engine loop, and the standalone probes the host runs on its own thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
// Value of a Content-Length header in an HTTP header block: -1 when absent
// or without digits, 65536 for anything larger.
int64_t vc_probe_http_content_length(const uint8_t* header, size_t length);
}

namespace vc::probe {

// Where a group's test URL points.
struct TestEndpoint {
  char host[256];
  uint16_t port;
  char path[128];
  bool secure;  // https: the request goes inside a TLS session
};

// The host measured when a group has no usable test URL.
inline constexpr const char* kDefaultTestHost = "www.gstatic.com";
inline constexpr const char* kDefaultTestPath = "/generate_204";

// Endpoint of a test URL: http:// and https:// URLs give their host, port
// and path; anything else the default endpoint on port 80.
TestEndpoint parse_test_url(const char* url);

// Reads the status of an HTTP/1.x answer from its first bytes: the status
// (1..999) once known, 0 while more bytes are needed, -1 when the bytes are
// not an HTTP/1.x answer.
int http_status(const char* bytes, size_t length);

}  // namespace vc::probe
