#include "wizard/download.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace verilo {
namespace {

// Longest wait for data before the progress function is called again, so that a
// caller serving its window from it stays responsive while a server is silent.
constexpr int kPollMilliseconds = 50;

struct Transfer {
  std::FILE* out = nullptr;
  uint64_t written = 0;
  uint64_t accept = 0;  // most bytes accepted; 0 for any number
  bool write_failed = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Returning less than n makes curl stop with CURLE_WRITE_ERROR.
  if (t->accept && n > t->accept - t->written) return 0;
  if (std::fwrite(data, 1, n, t->out) != n) {
    t->write_failed = true;
    return 0;
  }
  t->written += n;
  return n;
}

// Reports the state of the transfer; true when the caller cancels.
bool Report(const DownloadProgressFn& progress, CURL* c) {
  if (!progress) return false;
  curl_off_t now = 0, total = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &now);
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  return progress(uint64_t(now < 0 ? 0 : now), uint64_t(total < 0 ? 0 : total));
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool CurlDownload(const std::string& url, const std::string& target, const DownloadProgressFn& progress,
                  const DownloadLimits& limits) {
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!curl || !multi) return false;
  // "x": never write through a file that is already there (the caller removed it).
  std::FILE* out = std::fopen(target.c_str(), "wbx");
  if (!out) return false;
  Transfer t{out};
  t.accept = limits.max_bytes;
  if (limits.exact_bytes && (!t.accept || limits.exact_bytes < t.accept)) t.accept = limits.exact_bytes;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Verilo");
  // A stalled server must not hold the wizard forever.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.stall_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  // Nor may one that keeps sending a trickle.
  if (limits.total_seconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_seconds);
  // An announced length beyond the limit fails before the body; WriteBody catches the rest.
  if (t.accept) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.accept));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  bool done = false, cancelled = false;
  CURLcode rc = CURLE_OK;
  if (curl_multi_add_handle(multi.get(), c) == CURLM_OK) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (!running) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE) done = true, rc = msg->data.result;
        }
        break;
      }
      if (Report(progress, c)) {
        cancelled = true;
        break;
      }
      curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
    }
    if (done && rc == CURLE_OK) Report(progress, c);  // the final count
    curl_multi_remove_handle(multi.get(), c);
  }
  bool closed = std::fclose(out) == 0;
  bool ok = done && rc == CURLE_OK && !cancelled && closed && !t.write_failed &&
            (!limits.exact_bytes || t.written == limits.exact_bytes);
  if (!ok) std::remove(target.c_str());
  return ok;
}

}  // namespace verilo
