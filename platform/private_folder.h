// A private folder for one run of a program: made new with an unpredictable name in
// a place only the user controls, and removed with everything in it, also when a
// termination signal ends the process.
#pragma once

#include <string>

namespace platform {

// Makes a new folder named prefix + six random characters (mkdtemp, mode 0700):
// inside $XDG_RUNTIME_DIR when that is a directory of this user with mode 0700
// (a link does not count), otherwise under $TMPDIR, else /tmp. Two calls never get
// the same folder, and a name someone made in advance is never taken. Returns the
// path ending in "/"; throws UnsafeFolderError (paths.h) when none can be made.
std::string MakePrivateFolder(const std::string& prefix);

// A new private folder as MakePrivateFolder makes one, but under $TMPDIR, else /tmp
// (copies of whole messages go there), and the folder stays locked (flock) while this process lives, so
// that a later start can tell it from the folder of a process that was killed: the
// folders named prefix + six characters in the same place that are this user's and
// that no living process holds are removed here. One folder per process; a second
// call lets the first go as ReleaseRunFolder does.
std::string TakeRunFolder(const std::string& prefix);

// Removes the folder TakeRunFolder made, with everything in it (a clean exit).
void ReleaseRunFolder();

// Removes folder and everything in it. Links inside are removed, never followed, and
// a link in place of folder itself is left alone. True when the folder is gone.
bool RemoveFolderTree(const std::string& folder);

// Makes folder (ending in "/") with mode 0700 when it is missing and checks it as
// CheckPrivateFolder (paths.h) does; returns it. Throws UnsafeFolderError.
std::string MakePrivateSubfolder(const std::string& folder);

// From now on SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGPIPE first remove folder as
// RemoveFolderTree does and then end the process as they would without a handler.
// A later call replaces the folder; an empty name leaves nothing to remove.
void RemoveFolderOnTermination(const std::string& folder);

}  // namespace platform
