// Files reached through an open folder handle. A name looked up in a held folder
// cannot be redirected by a link that someone puts in place of a folder on its path
// afterwards, and the files themselves are opened without following links.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace platform {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// What was found under a name.
enum class FileKind {
  kRegular,     // a regular file, opened
  kMissing,     // nothing there
  kNotRegular,  // a link, pipe, socket, device or folder: left alone
};

// Owner and permissions to give a new file, and how it is written.
struct FileOwner {
  mode_t mode = 0644;
  uid_t uid = uid_t(-1);  // -1: leave as created
  gid_t gid = gid_t(-1);
  // True: an owner or group that this process may not give makes the write fail
  // (errno EPERM) instead of leaving the file this process's own.
  bool exact = false;
  // True: the data is on the disk (fsync) before the file takes its name, and the
  // folder after it, so a power failure leaves the old file or the new one, never an
  // empty one. Off for scratch copies, which nobody needs after a crash.
  bool durable = true;
};

// Benchmarks turn the fsync of durable writes off to measure what it costs; on by
// default.
void SetDurableWrites(bool on);

class Folder {
 public:
  Folder() = default;
  // Opens root as given (links followed: it is a configured folder), then each
  // folder of the relative path below it without following a link; a ".."
  // component is refused. !ok() when a step fails, errno saying why (ELOOP or
  // ENOTDIR where a link stands in the path).
  static Folder Open(const std::string& root, const std::string& relative = std::string());

  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }

  // Opens name for reading without following a link and without blocking on a
  // pipe; only a regular file stays open.
  UniqueFd OpenFile(const std::string& name, FileKind* kind) const;
  // True when name exists in the folder (a link counts, not followed).
  bool Exists(const std::string& name) const;
  bool Remove(const std::string& name) const;  // a file, not a folder
  // True when name still is the file open as fd (not replaced since it was opened).
  bool Holds(const std::string& name, int fd) const;
  // Renames within the folder, replacing an existing file at to.
  bool Rename(const std::string& from, const std::string& to) const;
  // Makes the folder's entries (a rename, a new name) last through a power failure.
  bool Sync() const;
  // Creates name as a new empty file; false when anything is there already.
  bool CreateNew(const std::string& name) const;
  // Writes everything source_fd holds (read from its start) to name. The data goes
  // into a file without a name (or, where the file system has none, under a
  // temporary name of fixed length) that is renamed into place once complete, so
  // name never holds a partial file and a link at name is replaced, not followed.
  bool WriteCopy(int source_fd, const std::string& name, const FileOwner& owner) const;
  // Writes everything source_fd holds to the first free name of name_for(0),
  // name_for(1) ... (anything there, a dangling link too, makes a name taken). A name
  // only ever holds the complete copy: it is claimed by the finished file itself, so a
  // process killed on the way leaves no empty or partial file under it. Returns the
  // name; empty text on failure, leaving nothing.
  std::string WriteUnderFreeName(int source_fd, const std::function<std::string(long n)>& name_for,
                                 const FileOwner& owner) const;
  // The first half of WriteCopy: the complete copy under a new temporary name of
  // fixed length, which is returned (empty text on failure, leaving nothing).
  std::string WriteTemporary(int source_fd, const FileOwner& owner) const;

 private:
  explicit Folder(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// The owner and permissions of an open file (not exact, durable).
FileOwner OwnerOf(int fd);

// Writes a new file in the folder dir_fd, fills it with fill(fd) and gives it a
// temporary name of fixed length (".tmp-<12 letters>.part", so that no extension
// filter takes it for a message), which is returned; empty text on failure, with
// nothing left behind.
std::string WriteTemporaryAt(int dir_fd, const FileOwner& owner, const std::function<bool(int fd)>& fill);

// True for a name WriteTemporaryAt gives (".tmp-" + 12 letters or digits + ".part").
bool IsTemporaryName(const std::string& name);

// WriteTemporaryAt, then the rename to name, which it replaces.
bool WriteReplacingAt(int dir_fd, const std::string& name, const FileOwner& owner,
                      const std::function<bool(int fd)>& fill);

// Writes all size bytes, going on after short writes; false on any failure.
bool WriteAll(int fd, const char* data, std::size_t size);

// Copies everything source_fd holds, from its start, to out_fd; false on any failure.
bool CopyContent(int source_fd, int out_fd);

}  // namespace platform
