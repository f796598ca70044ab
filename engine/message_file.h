// A message file of the spool, opened without following links below DirToMonitor:
// nothing the engine reads, replaces or deletes can lie outside the watched tree.
#pragma once

#include <string>

#include "platform/folder.h"

namespace trawlex {

struct MessageFile {
  platform::Folder folder;  // the message's folder, when it could be reached
  std::string name;         // the message's name in that folder
  platform::UniqueFd fd;    // the open message, when it is a regular file
  platform::FileKind kind = platform::FileKind::kMissing;
  bool outside = false;     // a folder on its path is a link (or no folder)

  bool regular() const { return kind == platform::FileKind::kRegular; }
};

// Opens the message at path. A path below DirToMonitor is followed from there
// without following any link; another path (an imported test file) from its own
// folder. Only a regular file is opened, never through a link, never blocking.
MessageFile OpenMessage(const std::string& path);

}  // namespace trawlex
