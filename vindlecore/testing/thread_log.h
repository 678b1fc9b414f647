// A capture named as the calling thread's log sink while alive (every level):
// the lines of layers a test drives on its own thread.
#pragma once

#include "common/log.h"
#include "testing/log_capture.h"

namespace vc::testing {

class ThreadLog {
 public:
  explicit ThreadLog(LogCapture& into) {
    sink_.set(&LogCapture::sink, &into);
    sink_.set_threshold(VC_LOG_TRACE);
  }
  ThreadLog(const ThreadLog&) = delete;
  ThreadLog& operator=(const ThreadLog&) = delete;

 private:
  LogSink sink_;
  LogScope scope_{&sink_};
};

}  // namespace vc::testing
