#include "storage/file_logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <regex>

#include "storage_fixture.h"

namespace vindle::storage {
namespace {

namespace fs = std::filesystem;
using testing::StorageTest;

class FileLoggerTest : public StorageTest {
 protected:
  fs::path logPath() const { return root() / "vpn.log"; }

  // A file of `size` bytes made of 100-byte lines (the last one maybe partial).
  void writeSized(size_t size, bool newlines = true) {
    std::string text;
    text.reserve(size);
    while (text.size() < size) {
      std::string line = "line " + std::to_string(text.size());
      line.resize(99, '.');
      line += newlines ? '\n' : '.';
      text += line;
    }
    text.resize(size);
    write(logPath(), text);
  }
};

TEST_F(FileLoggerTest, LinesCarryTimeLevelAndMessage) {
  FileLogger logger(logPath());
  logger.log("hello", "INFO");
  logger.log("careful", "WARNING");
  logger.log("two\nlines", "WARN");
  logger.flush();
  std::string text = logger.readLog();
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[INFO\] hello\n)"
                   R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[WARNING\] careful\n)"
                   R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[WARN\] two\nlines\n)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

// Lines nobody flushes still reach the file, whole and in order: within the
// logger's write delay while it runs, and when it ends (in a child process,
// which then leaves without running any exit hook).
TEST_F(FileLoggerTest, UnflushedLinesReachTheFile) {
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[([A-Z]+)\] (.*))");
  auto messages = [&](const fs::path& path) {
    std::vector<std::string> out;
    std::istringstream in(read(path));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      out.push_back(std::regex_match(line, m, shape) ? m[1].str() + " " + m[2].str() : "malformed: " + line);
    }
    return out;
  };
  // Waits (a generous bound: this checks that the lines come, not how fast).
  auto awaitLines = [&](const fs::path& path, size_t count) {
    for (int i = 0; i < 1000 && messages(path).size() < count; ++i) ::usleep(5000);
    return messages(path);
  };
  const std::vector<std::string> expected = {"INFO one", "DEBUG two", "ERROR three", "WARNING four"};
  const struct {
    const char* name;
    std::function<void(const fs::path&)> run;
  } kCases[] = {
      {"running logger",
       [&](const fs::path& path) {
         FileLogger logger(path);
         for (const auto& e : expected) logger.log(e.substr(e.find(' ') + 1), e.substr(0, e.find(' ')));
         EXPECT_EQ(awaitLines(path, expected.size()), expected);
       }},
      {"logger destroyed",
       [&](const fs::path& path) {
         ASSERT_NO_FATAL_FAILURE(forkEachAndWait(1, [&](int) {
           FileLogger logger(path);
           for (const auto& e : expected) logger.log(e.substr(e.find(' ') + 1), e.substr(0, e.find(' ')));
         }));
         EXPECT_EQ(messages(path), expected);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.run(root() / (std::string(c.name) + ".log"));
  }
}

TEST_F(FileLoggerTest, TwoProcessesAppendWholeLines) {
  constexpr int kLines = 20000;
  ASSERT_NO_FATAL_FAILURE(forkEachAndWait(2, [&](int p) {
    FileLogger logger(logPath());
    for (int i = 0; i < kLines; ++i) {
      logger.log("p" + std::to_string(p) + " " + std::to_string(i), "INFO");
      if (i % 2000 == 1999) logger.flush();  // stay below the backlog cap
    }
    logger.flush();
  }));
  std::string text = read(logPath());
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[INFO\] p([01]) (\d+))");
  std::map<int, int> next = {{0, 0}, {1, 0}};
  size_t lines = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "partial last line";
    std::smatch m;
    std::string line = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    int process = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[process]++);  // each process's lines stay in order
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 2u * kLines);
}

TEST_F(FileLoggerTest, InterruptedWritesAreRetriedNotDropped) {
  // The log is a pipe that a slow reader drains, so batches block in write();
  // signals without SA_RESTART, aimed only at the logger's I/O thread,
  // interrupt them again and again.
  ASSERT_EQ(::mkfifo(logPath().c_str(), 0600), 0);
  struct sigaction action {}, previous {};
  action.sa_handler = [](int) {};
  ::sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  sigset_t usr1, before;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &before);

  std::string received;
  std::thread reader([&] {
    int fd = ::open(logPath().c_str(), O_RDONLY);
    char buffer[1024];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
      ::usleep(500);
    }
    ::close(fd);
  });
  std::unique_ptr<FileLogger> logger;
  std::thread([&] {
    ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);  // inherited by the I/O thread only
    logger = std::make_unique<FileLogger>(logPath());
  }).join();

  constexpr int kLines = 3000;
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    while (!done.load()) {
      ::kill(::getpid(), SIGUSR1);
      ::usleep(100);
    }
  });
  // One large batch, many times the pipe's capacity.
  auto release = logger->blockQueueForTesting();
  for (int i = 0; i < kLines; ++i) logger->log(std::string(80, 'x') + " " + std::to_string(i), "INFO");
  release();
  logger->flush();
  done = true;
  signaller.join();
  logger.reset();  // closes the write end
  reader.join();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), kLines);
  EXPECT_NE(received.find(" " + std::to_string(kLines - 1) + "\n"), std::string::npos);
}

TEST_F(FileLoggerTest, TrimKeepsTheTailFromALineStart) {
  writeSized(2100000);
  FileLogger logger(logPath());
  logger.trimIfNeeded();
  std::string text = read(logPath());
  EXPECT_LE(text.size(), 512000u);
  EXPECT_GT(text.size(), 511000u);
  EXPECT_EQ(text.substr(0, 5), "line ");
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(FileLoggerTest, TrimLeavesAFileOfExactlyTheCap) {
  writeSized(2097152);
  FileLogger logger(logPath());
  logger.trimIfNeeded();
  EXPECT_EQ(fs::file_size(logPath()), 2097152u);
}

TEST_F(FileLoggerTest, TrimWithoutLineFeedsKeepsTheWholeTail) {
  writeSized(2097153, false);
  FileLogger logger(logPath());
  logger.trimIfNeeded();
  EXPECT_EQ(fs::file_size(logPath()), 512000u);
}

TEST_F(FileLoggerTest, TrimRunsAfterEnoughLines) {
  writeSized(2100000);
  FileLogger logger(logPath());
  for (int i = 0; i < 256; ++i) logger.log("x", "INFO");
  logger.flush();
  EXPECT_LE(fs::file_size(logPath()), 512000u);
}

TEST_F(FileLoggerTest, FullBacklogDropsAndSaysSo) {
  FileLogger logger(logPath());
  auto release = logger.blockQueueForTesting();
  for (int i = 0; i < 4097; ++i) logger.log("l" + std::to_string(i), "INFO");
  release();
  logger.flush();
  std::string text = read(logPath());
  EXPECT_NE(text.find("] l4095\n"), std::string::npos);
  EXPECT_EQ(text.find("] l4096\n"), std::string::npos);
  EXPECT_NE(text.find(" [WARNING] FileLogger dropped 1 line(s): write backlog exceeded 4096\n"), std::string::npos);
}

// A line logged just before the log is read or exported is in it, although
// its batch was not due yet.
TEST_F(FileLoggerTest, ReadingTheLogShowsTheLinesJustLogged) {
  const struct {
    const char* name;
    std::function<std::string(FileLogger&)> read;
  } kCases[] = {
      {"read", [](FileLogger& logger) { return logger.readLog(); }},
      {"export",
       [](FileLogger& logger) {
         auto file = logger.exportDiagnostics();
         return file ? read(*file) : std::string();
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FileLogger logger(root() / (std::string(c.name) + ".log"));
    logger.log(std::string("just now ") + c.name, "INFO");
    EXPECT_NE(c.read(logger).find(std::string("[INFO] just now ") + c.name + "\n"), std::string::npos);
  }
}

TEST_F(FileLoggerTest, ExportIsPrivateAndHasAHeader) {
  FileLogger logger(logPath());
  EXPECT_FALSE(logger.exportDiagnostics());
  logger.log("exported", "INFO");
  logger.flush();
  auto file = logger.exportDiagnostics();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->parent_path(), root() / "run" / "vindleproxy");
  EXPECT_EQ(modeOf(*file), 0600u);
  EXPECT_EQ(modeOf(file->parent_path()), 0700u);
  std::string text = read(*file);
  EXPECT_EQ(text.rfind("=== Vindle Proxy Diagnostic Logs ===\nExported: ", 0), 0u);
  EXPECT_NE(text.find(std::string(40, '=') + "\n\n"), std::string::npos);
  EXPECT_NE(text.find("[INFO] exported\n"), std::string::npos);
  // A second export in the same second replaces the first.
  auto again = logger.exportDiagnostics();
  ASSERT_TRUE(again);
  EXPECT_EQ(modeOf(*again), 0600u);
}

TEST_F(FileLoggerTest, ClearRemovesTheFileUntilTheNextLine) {
  FileLogger logger(logPath());
  logger.log("a", "INFO");
  logger.flush();
  logger.clear();
  EXPECT_FALSE(logger.existingLogFileURL());
  logger.log("b", "INFO");
  logger.flush();
  EXPECT_TRUE(logger.existingLogFileURL());
  EXPECT_EQ(logger.readLog().find("] a\n"), std::string::npos);
}

TEST(FileLoggerNoLocation, ReportsThatNoLogExists) {
  FileLogger logger([]() -> std::optional<fs::path> { return std::nullopt; });
  logger.log("lost", "INFO");
  logger.flush();
  EXPECT_EQ(logger.readLog(), "Log file not available");
}

}  // namespace
}  // namespace vindle::storage
