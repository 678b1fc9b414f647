#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan/answers.h"
#include "lan/upload_gate.h"
#include "testing/fake_clock.h"

namespace {

using vindle::lan::ReadState;
using vindle::lan::RequestReader;
using vindle::lan::UploadGate;
using Verdict = UploadGate::Verdict;

// Codes "100000", "100001", ... in turn.
std::function<std::string()> countingCodes() {
  return [n = 100000]() mutable { return std::to_string(n++); };
}

TEST(UploadGateTest, RandomCodesAreSixDigits) {
  for (int i = 0; i < 50; ++i) {
    std::string code = vindle::lan::randomUploadCode();
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
  }
}

TEST(UploadGateTest, CodeMatchesWithSpacesAroundButNotShorterOrLonger) {
  vindle::testing::FakeClock clock;
  UploadGate gate(clock, countingCodes());
  EXPECT_EQ(gate.check("a", "10000"), Verdict::wrong);
  EXPECT_EQ(gate.check("a", "1000000"), Verdict::wrong);
  EXPECT_EQ(gate.check("a", " 100000\r\n"), Verdict::accepted);
}

TEST(UploadGateTest, SixthWrongCodeFromOneAddressIsRefusedForAMinute) {
  vindle::testing::FakeClock clock;
  UploadGate gate(clock, countingCodes());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gate.check("10.0.0.2", "999999"), Verdict::wrong) << i;
  EXPECT_EQ(gate.check("10.0.0.2", "999999"), Verdict::throttled);
  EXPECT_EQ(gate.check("10.0.0.2", "100000"), Verdict::throttled) << "even the right code";
  EXPECT_EQ(gate.check("10.0.0.3", "100000"), Verdict::accepted) << "other addresses go on";
  clock.advance(std::chrono::seconds(61));
  EXPECT_EQ(gate.check("10.0.0.2", "100000"), Verdict::accepted);
}

TEST(UploadGateTest, TwentyWrongCodesInAllReplaceTheCode) {
  vindle::testing::FakeClock clock;
  UploadGate gate(clock, countingCodes());
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(gate.check("10.0.1." + std::to_string(i), "999999"), Verdict::wrong);
  }
  EXPECT_EQ(gate.codeChanges(), 1u);
  EXPECT_EQ(gate.code(), "100001");
  EXPECT_EQ(gate.check("10.0.2.1", "100000"), Verdict::wrong);
  EXPECT_EQ(gate.check("10.0.2.1", "100001"), Verdict::accepted);
}

// A guesser with more addresses than the gate remembers: the codes looked at
// in all stay bounded, thirty a minute.
TEST(UploadGateTest, WrongCodesInAllAreBoundedHoweverManyAddresses) {
  vindle::testing::FakeClock clock;
  UploadGate gate(clock, countingCodes());
  int looked = 0;
  for (int i = 0; i < 1250; ++i) {
    auto verdict = gate.check("10." + std::to_string(i / 250) + ".0." + std::to_string(i % 250), "999999");
    if (verdict == Verdict::wrong) ++looked;
  }
  EXPECT_EQ(looked, 30);
  EXPECT_EQ(gate.check("10.9.9.9", gate.code()), Verdict::throttled) << "a new address with the right code waits too";
  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(gate.check("10.9.9.9", gate.code()), Verdict::throttled);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(gate.check("10.9.9.9", gate.code()), Verdict::accepted) << "a minute after the last wrong code";
}

TEST(UploadGateTest, ASpentCodeNeverComesBack) {
  vindle::testing::FakeClock clock;
  // A source that repeats itself: the gate asks again.
  std::vector<std::string> codes{"111111", "111111", "222222"};
  std::size_t next = 0;
  UploadGate gate(clock, [&] { return codes[std::min(next++, codes.size() - 1)]; });
  EXPECT_EQ(gate.check("a", "111111"), Verdict::accepted);
  gate.spend();
  EXPECT_EQ(gate.code(), "222222");
  EXPECT_EQ(gate.check("a", "111111"), Verdict::wrong);
}

// Uploads against one gate whose code is "100000".
struct UploadRow {
  const char* name;
  std::string request;
  std::string status;  // the status line's code and text
  std::string body;    // the reply body (a prefix)
  int stored;          // imports made
};

std::string form(const std::string& boundary, const std::string& token, const std::string& file,
                 const std::string& method = "POST", const std::string& typeHeader = "Content-Type",
                 const std::string& boundaryParam = "") {
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + token + "\r\n";
  if (!file.empty()) {
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.conf\"\r\nContent-Type: "
            "application/octet-stream\r\n\r\n" +
            file + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return method + " /upload HTTP/1.1\r\nHost: x\r\n" + typeHeader + ": multipart/form-data; boundary=" +
         (boundaryParam.empty() ? boundary : boundaryParam) + "\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

const std::string kConf = "[General]\nloglevel = notify\n";

class UploadAnswerTest : public ::testing::TestWithParam<UploadRow> {};

TEST_P(UploadAnswerTest, Answers) {
  const UploadRow& r = GetParam();
  vindle::testing::FakeClock clock;
  UploadGate gate(clock, countingCodes());
  int stored = 0;
  RequestReader reader(vindle::lan::uploadLimits());
  reader.feed(r.request);
  reader.finish();
  std::string reply = vindle::lan::answerUpload(reader, "10.0.0.2", gate, [&](std::string_view text) {
    EXPECT_EQ(text, kConf);
    ++stored;
    return true;
  });
  EXPECT_EQ(reply.substr(0, 9 + r.status.size()), "HTTP/1.1 " + r.status);
  std::size_t blank = reply.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos);
  EXPECT_EQ(reply.substr(blank + 4, r.body.size()), r.body);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(stored, r.stored);
  EXPECT_EQ(gate.codeChanges(), static_cast<std::size_t>(r.stored)) << "an upload spends its code";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UploadAnswerTest,
    ::testing::Values(
        UploadRow{"get_gets_the_form", "GET / HTTP/1.1\r\n\r\n", "200 OK", "<!DOCTYPE html>", 0},
        UploadRow{"lower_case_post_gets_the_form", form("XB", "100000", kConf, "post"), "200 OK", "<!DOCTYPE html>",
                  0},
        UploadRow{"garbage_gets_the_form", "\x01\x02\xff", "200 OK", "<!DOCTYPE html>", 0},
        UploadRow{"right_code_and_file", form("XB", "100000", kConf), "200 OK", "<html><body><h1>Upload Successful!",
                  1},
        UploadRow{"header_names_in_any_case", form("XB", "100000", kConf, "POST", "CONTENT-TYPE"), "200 OK",
                  "<html>", 1},
        UploadRow{"quoted_boundary", form("a b", "100000", kConf, "POST", "Content-Type", "\"a b\""), "200 OK",
                  "<html>", 1},
        UploadRow{"wrong_code", form("XB", "123456", kConf), "403 Forbidden", "Invalid code", 0},
        UploadRow{"no_code", form("XB", "", kConf), "403 Forbidden", "Invalid code", 0},
        UploadRow{"no_file_part", form("XB", "100000", ""), "400 Bad Request", "Upload failed: file part missing", 0},
        UploadRow{"file_not_utf8", form("XB", "100000", "\xff\xfe bad"), "400 Bad Request", "Upload failed", 0},
        UploadRow{"too_large", "POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "413 Payload Too Large",
                  "Upload too large", 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UploadAnswerTest, PartWithoutFileNameStillCounts) {
  vindle::testing::FakeClock clock;
  UploadGate gate(clock, countingCodes());
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n100000\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" +
      kConf + "\r\n--B--\r\n";
  RequestReader reader(vindle::lan::uploadLimits());
  reader.feed("POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  int stored = 0;
  std::string reply = vindle::lan::answerUpload(reader, "a", gate, [&](std::string_view) { return ++stored, true; });
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(stored, 1);
  // The code is spent: the same post again is refused.
  reply = vindle::lan::answerUpload(reader, "a", gate, [&](std::string_view) { return ++stored, true; });
  EXPECT_EQ(reply.substr(0, 22), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(stored, 1);
}

}  // namespace
