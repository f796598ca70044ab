// File downloads over HTTP(S) with libcurl.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace verilo {

// Called while a download runs, also while no data arrives (several times a second),
// with the bytes received and the expected total (0 when unknown); returning true
// cancels the download.
using DownloadProgressFn = std::function<bool(uint64_t received, uint64_t total)>;

// A download with no data for this many seconds counts as failed.
inline constexpr long kStallSeconds = 60;

// What makes a download fail besides errors; 0 means no limit (or no check).
struct DownloadLimits {
  long stall_seconds = kStallSeconds;  // no data for this long
  long total_seconds = 0;              // the whole download takes longer
  uint64_t max_bytes = 0;              // the body is larger
  uint64_t exact_bytes = 0;            // the body has another size
};

// Downloads url into target (which must not exist; it is created new). Redirects
// are followed (to http and https only), TLS certificates are verified, an HTTP
// error status fails, and so does a breach of limits. A failed or cancelled
// download leaves no target behind.
bool CurlDownload(const std::string& url, const std::string& target, const DownloadProgressFn& progress,
                  const DownloadLimits& limits = {});

}  // namespace verilo
