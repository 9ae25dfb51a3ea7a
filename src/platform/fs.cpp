/*
 * Finds the home directory, creates folders and reads and writes whole files. Both writers open a
 * name that must not exist yet and share fill_file for the mode, the bytes and the flush.
 * atomic_write then renames its temporary file over the target, while create_new_file writes under
 * the final name and removes it on failure. Failures come back as values, either an errno or its
 * text.
 */
#include "platform/fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <random>
#include <sstream>
#include <unistd.h>

namespace kestrune {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  // The entry's strings live in `buffer`, so the path is built before the function returns.
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir && *result->pw_dir) {
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return os_error_text(ec.value());
  return std::nullopt;
}

std::optional<std::string> create_private_dir(const std::filesystem::path& dir) {
  // Parents are made with the ordinary mode; just the last folder is private.
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto err = create_dirs(parent)) return err;
  }
  // mkdir sets the mode as it creates, so the folder is at no moment open to others. Trying first
  // and looking at EEXIST afterwards also copes with another process making it in between.
  if (::mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
  if (errno != EEXIST) return os_error_text(errno);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return os_error_text(errno);
  // The name is taken by something other than a folder, so the EEXIST is reported after all.
  if (!S_ISDIR(st.st_mode)) return os_error_text(EEXIST);
  return std::nullopt;
}

namespace {

// Sets the mode exactly (open() filters it through the umask), writes all of `bytes` and flushes them to
// disk. Answers 0 or the errno of the step that failed; the descriptor stays open.
int fill_file(int fd, const std::string& bytes, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return errno;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything; the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    data += n;
    left -= static_cast<size_t>(n);
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

}  // namespace

int create_new_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  // Opened with 0600, so others cannot read the file before fill_file sets the final mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int err = fill_file(fd, bytes, mode);
  // The first error is kept; a failing close counts only when all went well before it.
  if (::close(fd) != 0 && err == 0) err = errno;
  // Reached only after this call created the file, so a file that was already there is not
  // removed.
  if (err != 0) ::unlink(path.c_str());
  return err;
}

std::optional<std::string> atomic_write(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  auto folder = path.parent_path();
  // A bare file name has no parent; "." lets the temporary name and the folder flush below work
  // the same way.
  if (folder.empty()) folder = ".";
  if (auto err = create_dirs(folder)) return err;

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp;
  int fd = -1;
  // A name that is already taken leads to a new random one, up to 16 tries; other errors end the
  // loop at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    std::ostringstream name;
    name << "." << path.filename().string() << ".tmp-" << std::hex << rng();
    temp = folder / name.str();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return os_error_text(errno);
  }
  if (fd < 0) return os_error_text(EEXIST);

  auto fail = [&](int err) -> std::optional<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return os_error_text(err);
  };
  if (int err = fill_file(fd, bytes, mode)) return fail(err);
  if (::close(fd) != 0) {
    // The descriptor must not be closed a second time, since another thread may have been given
    // its number by now.
    fd = -1;
    return fail(errno);
  }
  fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Flushing the folder makes the rename itself last through a crash. The new content is already
  // in place, so a failure here is not reported.
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets the fail state on `out`, not on `in`, so it still yields empty text rather
  // than nullopt.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

}  // namespace kestrune
