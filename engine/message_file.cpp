/*
 * Opens a message through its folder: from DirToMonitor with the remaining relative folder when
 * the path lies below it, otherwise from the path's own folder.
 */
#include "engine/message_file.h"

#include <cerrno>

#include "engine/settings.h"
#include "platform/paths.h"

namespace trawlex {

MessageFile OpenMessage(const std::string& path) {
  MessageFile m;
  std::string root = platform::ExtractFilePath(path), relative;
  std::string spool = IniRec.DirToMonitor.empty() ? std::string() : platform::IncludeTrailingSlash(IniRec.DirToMonitor);
  if (!spool.empty() && path.size() > spool.size() && path.compare(0, spool.size(), spool) == 0) {
    relative = platform::ExtractFilePath(path.substr(spool.size()));
    root = spool;
  }
  m.name = platform::ExtractFileName(path);
  m.folder = platform::Folder::Open(root, relative);
  if (!m.folder.ok()) {
    // An errno of ENOENT after the failed open counts as missing; any other value marks the
    // message outside and not regular.
    m.outside = errno != ENOENT;
    m.kind = m.outside ? platform::FileKind::kNotRegular : platform::FileKind::kMissing;
    return m;
  }
  m.fd = m.folder.OpenFile(m.name, &m.kind);
  return m;
}

}  // namespace trawlex
