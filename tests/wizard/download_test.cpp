/*
 * Tests CurlDownload against a LoopbackServer on the local host. Each test sets responses per path
 * on the server, downloads into target, and checks the result and whether a file exists at target
 * afterwards. The progress callback receives the bytes received so far and the total; returning
 * true cancels. DownloadLimits bound the size (max_bytes, exact_bytes) and the time
 * (stall_seconds, total_seconds). In every failing case here, no file is left at target.
 */
#include "wizard/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "tests/wizard/loopback_server.h"

namespace verilo {
namespace {

using verilo_test::HttpResponse;
using verilo_test::LoopbackServer;

class CurlDownloadTest : public ::testing::Test {
 protected:
  // The process id keeps the target apart between test programs running at once; TearDown removes
  // whatever a failed check left.
  std::string target = std::string(TEST_BINARY_DIR) + "/test-output/download_" + std::to_string(getpid()) + ".bin";
  void TearDown() override { unlink(target.c_str()); }
  LoopbackServer server;
};

TEST_F(CurlDownloadTest, SavesEveryByteAndFollowsRedirects) {
  std::string body;
  // 300000 bytes of a repeating pattern, so a lost or shifted chunk changes the content.
  for (int i = 0; i < 300000; ++i) body += char(i * 7);
  server.Set("/file.bin", {200, body});
  // A 302 whose redirect points to /file.bin; the same body and progress must come back through
  // it.
  server.Set("/moved", {302, "", "/file.bin"});
  for (const char* path : {"/file.bin", "/moved"}) {
    SCOPED_TRACE(path);
    uint64_t last = 0, total = 0;
    // Returning false lets the download go on. The last call must report the full size both as
    // received and as total.
    ASSERT_TRUE(CurlDownload(server.Url(path), target, [&](uint64_t now, uint64_t all) {
      last = now, total = all;
      return false;
    }));
    EXPECT_EQ(platform::ReadWholeFile(target), body);
    EXPECT_EQ(last, body.size());
    EXPECT_EQ(total, body.size());
    unlink(target.c_str());
  }
}

TEST_F(CurlDownloadTest, FailuresLeaveNoFileBehind) {
  server.Set("/error", {500, "server error page"});
  // A redirect from HTTP to a file: URL must be refused rather than followed.
  server.Set("/to-file", {302, "", "file:///etc/passwd"});
  const std::string urls[] = {
      server.Url("/missing"),   // 404
      server.Url("/error"),     // 500
      server.Url("/to-file"),   // redirect to a local file: refused
      "file:///etc/passwd",     // a local file is no download
      "http://127.0.0.1:1/x",   // nothing listens
      "not a url",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(CurlDownload(url, target, nullptr));
    EXPECT_FALSE(platform::FileExists(target));
  }
}

TEST_F(CurlDownloadTest, CancelAndStallEndTheDownload) {
  std::string body(4 << 20, 'x');
  // The body is sent in 8192-byte pieces 20 ms apart, so the callback is called many times before
  // the end.
  server.Set("/slow", {200, body, "", 8192, 20});
  int calls = 0;
  // The first call never cancels; the second cancels once some bytes have arrived, and the partial
  // file must be gone.
  EXPECT_FALSE(CurlDownload(server.Url("/slow"), target, [&](uint64_t now, uint64_t) { return ++calls > 1 && now > 0; }));
  EXPECT_FALSE(platform::FileExists(target));

  // A server that stops sending counts as failed after the stall time (here 2 s).
  server.Set("/stall", {200, body, "", 0, 0, 1000});
  // Only the stall time is shortened; the server's 1000 is the byte count after which it stops
  // sending.
  EXPECT_FALSE(CurlDownload(server.Url("/stall"), target, nullptr, {.stall_seconds = 2}));
  EXPECT_FALSE(platform::FileExists(target));
}

TEST_F(CurlDownloadTest, SizeLimitsAndTheExpectedSize) {
  const std::string body(5000, 'b');
  server.Set("/sized", {200, body});
  server.Set("/unsized", {.body = body, .content_length = false});
  // No length announced and the connection closed early: curl sees an ordinary end.
  server.Set("/cut", {.body = body, .stall_after = 3000, .close_at_stall = true, .content_length = false});
  // Worked cases: max_bytes is an upper bound (5000 passes, 4999 fails) with or without an
  // announced length. exact_bytes must match both ways (4999 and 5001 fail). /cut sends 3000 of
  // 5000 bytes and closes, which passes with no limits but fails exact_bytes 5000.
  struct Case {
    const char* path;
    DownloadLimits limits;
    bool ok;
  } cases[] = {
      {"/sized", {.max_bytes = 5000}, true},    {"/sized", {.max_bytes = 4999}, false},
      {"/unsized", {.max_bytes = 5000}, true},  {"/unsized", {.max_bytes = 4999}, false},
      {"/sized", {.exact_bytes = 5000}, true},  {"/sized", {.exact_bytes = 4999}, false},
      {"/sized", {.exact_bytes = 5001}, false}, {"/unsized", {.exact_bytes = 4999}, false},
      {"/unsized", {.exact_bytes = 5001}, false},
      {"/cut", {}, true},                       {"/cut", {.exact_bytes = 5000}, false},
      {"/sized", {.max_bytes = 9000, .exact_bytes = 5000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " max " + std::to_string(c.limits.max_bytes) + " exact " +
                 std::to_string(c.limits.exact_bytes));
    EXPECT_EQ(CurlDownload(server.Url(c.path), target, nullptr, c.limits), c.ok);
    EXPECT_EQ(platform::FileExists(target), c.ok);
    unlink(target.c_str());
  }
}

TEST_F(CurlDownloadTest, ATrickleIsCutOffAtTheOverallLimit) {
  // One byte a second never stalls; without the limit this would take 20 s and succeed.
  server.Set("/trickle", {200, std::string(20, 't'), "", 1, 1000});
  EXPECT_FALSE(CurlDownload(server.Url("/trickle"), target, nullptr, {.total_seconds = 2}));
  EXPECT_FALSE(platform::FileExists(target));
}

TEST_F(CurlDownloadTest, NeverWritesThroughAnExistingTarget) {
  server.Set("/file.bin", {200, "new"});
  // A link planted at the target must make the download fail rather than write to wherever the
  // link points.
  ASSERT_EQ(symlink("/nonexistent-target-of-a-planted-link", target.c_str()), 0);
  EXPECT_FALSE(CurlDownload(server.Url("/file.bin"), target, nullptr));
  char buf[256];
  // readlink succeeds only on a symlink, so the target is still the planted link; TearDown removes
  // it.
  EXPECT_GT(readlink(target.c_str(), buf, sizeof buf), 0);  // the link is left as it was
}

}  // namespace
}  // namespace verilo
