// Unpacking the release archive. Every write goes through folder descriptors opened one path component at
// a time without following symbolic links, so no entry can land outside the target folder, whatever the
// archive holds.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "installer/installer.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kestrune {

namespace {

// Turns a gzipped tar held in memory into files, folders and links below an existing target
// folder. install_from_tar_gz walks the entries in archive order: each is counted against the
// shared Budget, its path is split, its parent folder opened, and then it is written by kind.
// Folder modes and times wait in a list until the last entry is done. Any failure leaves as an
// InstallError, and what was unpacked before it stays on disk.
[[noreturn]] void fail(const std::string& detail) { throw InstallError("Failed to extract tar.gz: " + detail); }
[[noreturn]] void fail_os(int err) { fail(os_error_text(err)); }

// Owns one descriptor, with -1 meaning none. Declaring the moves removes the copies, so two
// objects never close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The swap hands the old descriptor to `other`, which closes it when it is destroyed; for a
  // temporary that is the end of the statement.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class Reader {
 public:
  Reader() : a_(archive_read_new()) {}
  ~Reader() { archive_read_free(a_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  archive* get() const { return a_; }
  std::string error() const {
    // libarchive gives null when no error text is set, and building a std::string from null is
    // undefined.
    const char* text = archive_error_string(a_);
    return text ? text : "unknown archive error";
  }

 private:
  archive* a_;
};

using Components = std::vector<std::string>;

// The entry's path split into components; "." and empty components dropped. Refuses absolute paths and
// "..", which could lead outside the target.
Components split_entry_path(const char* raw) {
  if (!raw) fail("an archive entry has no path");
  std::string_view path = raw;
  if (!path.empty() && path.front() == '/') fail("refusing the absolute path " + std::string(path));
  Components out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    // Only a component that is exactly ".." is refused, so a name such as "..data" passes.
    if (part == "..") fail("refusing the path " + std::string(raw) + ", which climbs out with ..");
    if (!part.empty() && part != ".") out.emplace_back(part);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Joins the first `count` components for messages: {"lib", "a", "b"} with count 2 gives "lib/a".
// `count` must not exceed parts.size().
std::string joined(const Components& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Opens the folder made of the first `count` components below `root`, never following a symbolic link;
// missing folders are created when `create` is set.
Fd open_folder(int root, const Components& parts, std::size_t count, bool create) {
  // Works on a duplicate, so that closing `current` at each step never closes the caller's root.
  // With a count of 0 the duplicate itself is the result.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) fail_os(errno);
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    int next = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because something else may have made the folder since the failed open;
      // the second open decides whether it is usable.
      if (::mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST) fail_os(errno);
      next = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // Saved first, since the fstatat below may overwrite errno. That call only finds out whether
      // a symbolic link caused the failure, to give a clearer message.
      int err = errno;
      struct stat st {};
      if (::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        fail("refusing to write through the symbolic link " + joined(parts, i + 1));
      }
      fail_os(err);
    }
    current = Fd(next);
  }
  return current;
}

// Clears the way for a new non-folder entry: an existing file or link of that name is replaced, a
// folder is not.
void make_room(int parent, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    fail_os(errno);
  }
  if (S_ISDIR(st.st_mode)) fail("a folder stands where the archive puts the file " + shown);
  // Removes the name instead of emptying the file, so other hard links to the old file keep their
  // content. write_file also needs the name free, as it creates with O_EXCL.
  if (::unlinkat(parent, name.c_str(), 0) != 0) fail_os(errno);
}

struct Times {
  bool set = false;
  timespec values[2]{};
};

Times entry_times(archive_entry* entry) {
  Times t;
  if (!archive_entry_mtime_is_set(entry)) return t;
  t.set = true;
  // futimens takes the access time first and the modification time second; UTIME_OMIT leaves the
  // access time as it is.
  t.values[0].tv_nsec = UTIME_OMIT;
  t.values[1].tv_sec = archive_entry_mtime(entry);
  t.values[1].tv_nsec = archive_entry_mtime_nsec(entry);
  return t;
}

// What the archive has made so far, against its limits.
struct Budget {
  UnpackLimits limits;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;

  void entry() {
    // Counts before comparing: with a limit of 10 the tenth entry passes and the eleventh fails.
    if (++entries > limits.max_entries) {
      fail("the archive holds more than " + std::to_string(limits.max_entries) + " entries");
    }
  }
  // A file of `size` bytes (or one that has reached that size).
  void file_bytes(std::uint64_t before, std::uint64_t size) {
    // Written as a subtraction so that no sum can overflow; the first test keeps it from wrapping.
    // With a limit of 100 and 70 bytes before, a size of 30 passes (70 > 70 is false) and 40 fails
    // (70 > 60).
    if (size > limits.max_bytes || before > limits.max_bytes - size) {
      fail("the archive unpacks to more than " + byte_size_text(limits.max_bytes));
    }
  }
};

void write_file(archive* a, int parent, const std::string& name, archive_entry* entry, const Reader& reader,
                Budget& budget) {
  const std::uint64_t before = budget.bytes;
  std::uint64_t size_now = 0;
  // A declared size is checked before the file is created, so an entry that announces too much
  // fails without writing a byte.
  if (archive_entry_size_is_set(entry)) {
    size_now = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    budget.file_bytes(before, size_now);
  }
  // Stays private to the owner while it is being filled; the archive's mode is set at the end.
  Fd out(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) fail_os(errno);
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) fail(reader.error());
    // The furthest end seen counts, holes included: a block of 24 bytes at offset 1000 makes the
    // size 1024 even if nothing came before it.
    size_now = std::max(size_now, static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size);
    budget.file_bytes(before, size_now);
    const char* data = static_cast<const char*>(block);
    while (size > 0) {
      // pwrite may take only part of a block, so data, size and offset move on together. Gaps
      // between blocks are left as holes that read as zeros.
      ssize_t n = ::pwrite(out.get(), data, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_os(errno);
      }
      data += n;
      size -= static_cast<size_t>(n);
      offset += n;
    }
  }
  // Blocks may end before the declared size when a file ends in a hole; this extends it to full
  // length.
  if (archive_entry_size_is_set(entry) && ::ftruncate(out.get(), archive_entry_size(entry)) != 0) fail_os(errno);
  // fchmod is not subject to the umask. The mask drops the set-user-id, set-group-id and sticky
  // bits.
  if (::fchmod(out.get(), archive_entry_perm(entry) & 0777) != 0) fail_os(errno);
  // Set after the last write, because writing would move the modification time again.
  Times t = entry_times(entry);
  if (t.set && ::futimens(out.get(), t.values) != 0) fail_os(errno);
  budget.bytes = before + size_now;
}

// Keeps the path and not an open descriptor, so the number of open files does not grow with the
// number of folders.
struct PendingFolder {
  Components parts;
  mode_t mode;
  Times times;
};

}  // namespace

void install_from_tar_gz(std::string_view bytes, const std::filesystem::path& target, UnpackLimits limits) {
  Budget budget{limits};
  Reader reader;
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  // The archive is read from `bytes` in place, so that memory must stay valid until the reader is
  // done.
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) fail(reader.error());

  // The target must exist and may itself be a symbolic link; links are refused only below it.
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) fail_os(errno);

  // Folders get their modes and times once everything inside them is written, and always stay
  // searchable and writable for their owner, so that the installation can be replaced later.
  std::vector<PendingFolder> folders;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) fail(reader.error());

    budget.entry();
    Components parts = split_entry_path(archive_entry_pathname(entry));
    if (parts.empty()) continue;  // the archive's own top folder "./"
    const std::string shown = joined(parts, parts.size());
    const std::string& name = parts.back();
    Fd parent = open_folder(root.get(), parts, parts.size() - 1, true);

    // Tested before the file type, since such an entry adds a name to a file already unpacked. Its
    // source folder is never created, so a link to a folder not yet unpacked fails. Mode and times
    // are those of the shared file.
    if (const char* link = archive_entry_hardlink(entry)) {
      Components source = split_entry_path(link);
      if (source.empty()) fail("refusing the hard link " + shown + " to the archive's top folder");
      Fd source_parent = open_folder(root.get(), source, source.size() - 1, false);
      make_room(parent.get(), name, shown);
      if (::linkat(source_parent.get(), source.back().c_str(), parent.get(), name.c_str(), 0) != 0) fail_os(errno);
      continue;
    }

    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR: {
        struct stat st {};
        // A file or link in the folder's place is removed first; otherwise mkdirat's EEXIST would
        // be taken for an existing folder.
        if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
          if (::unlinkat(parent.get(), name.c_str(), 0) != 0) fail_os(errno);
        }
        if (::mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST) fail_os(errno);
        // The owner bits are added to the archive's mode: 0555 becomes 0755.
        folders.push_back({parts, static_cast<mode_t>((archive_entry_perm(entry) & 0777) | 0700), entry_times(entry)});
        break;
      }
      case AE_IFREG:
        make_room(parent.get(), name, shown);
        write_file(a, parent.get(), name, entry, reader, budget);
        break;
      case AE_IFLNK: {
        const char* to = archive_entry_symlink(entry);
        if (!to) fail("the symbolic link " + shown + " has no target");
        make_room(parent.get(), name, shown);
        // The link's text is stored as given, even when it points outside the target; a later
        // entry whose path runs through the link is refused by open_folder.
        if (::symlinkat(to, parent.get(), name.c_str()) != 0) fail_os(errno);
        Times t = entry_times(entry);
        if (t.set) ::utimensat(parent.get(), name.c_str(), t.values, AT_SYMLINK_NOFOLLOW);
        break;
      }
      default:
        fail("refusing the special file " + shown);
    }
  }

  // Writing into a folder changes its modification time, so times set during the main loop would
  // be lost.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    Fd folder = open_folder(root.get(), it->parts, it->parts.size(), false);
    if (::fchmod(folder.get(), it->mode) != 0) fail_os(errno);
    if (it->times.set && ::futimens(folder.get(), it->times.values) != 0) fail_os(errno);
  }
}

}  // namespace kestrune
