#pragma once

// While a FileSizeCap lives, no file of this process grows past `bytes`
// (writes fail with EFBIG, also for root): a store that takes small files
// and refuses large ones.

#include <sys/resource.h>

#include <csignal>

namespace vindle::testing {

class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap{bytes, before_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit before_{};
  void (*previous_)(int) = SIG_DFL;
};

}  // namespace vindle::testing
