#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <cstdio>
#include <random>
#include <sstream>
#include <unistd.h>

#include "platform/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "registry/registry.h"
#include "server/models.h"
#include "server/paths.h"

namespace kestrune {

namespace {

constexpr const char* kUserAgent = "Kestrune-LLM/0.1.0";
constexpr std::chrono::seconds kConnectAllowance{30};
constexpr std::chrono::seconds kDefaultStallAllowance{60};
// The most bytes a file name may have (Linux file systems' NAME_MAX).
constexpr std::size_t kMaxFileNameBytes = 255;

// How long a download may go without a byte before it fails: 60 s; KESTRUNE_DOWNLOAD_STALL_SECONDS (a
// whole number above 0) replaces it, for tests.
std::chrono::seconds stall_allowance() {
  const char* text = std::getenv("KESTRUNE_DOWNLOAD_STALL_SECONDS");
  if (!text || !*text) return kDefaultStallAllowance;
  char* end = nullptr;
  long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds <= 0 || seconds > 3600) return kDefaultStallAllowance;
  return std::chrono::seconds(seconds);
}

// The body of a download while it arrives: a hidden file in the models folder whose name never ends in
// ".gguf", so the catalogue never lists it. It takes the final name only through commit(); otherwise it is
// removed when this object goes.
class PartFile {
 public:
  PartFile(std::filesystem::path dir, const std::string& filename) : dir_(std::move(dir)), filename_(filename) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Creates the file exclusively (never through a link). Returns the system error's text on failure.
  std::optional<std::string> create() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // Keep the name well inside the 255-byte limit of a file name.
    const std::string stem = filename_.substr(0, 200);
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::ostringstream name;
      name << "." << stem << "." << std::hex << rng() << ".part";
      auto candidate = dir_ / name.str();
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        // Held while the body arrives: the start-up clean-up of another instance leaves the file alone.
        ::flock(fd, LOCK_EX | LOCK_NB);
        fd_ = fd;
        path_ = std::move(candidate);
        return std::nullopt;
      }
      if (errno != EEXIST) return os_error_text(errno);
    }
    return os_error_text(EEXIST);
  }

  std::optional<std::string> write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error_text(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    // Start writing the body out while it still arrives, so the flush at the end has little left to do.
    if (written_ - flushed_ >= kWritebackStep) {
      ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                        SYNC_FILE_RANGE_WRITE);
      flushed_ = written_;
    }
    return std::nullopt;
  }

  // Flushes the file to disk and closes it. Returns the system error's text on failure.
  std::optional<std::string> finish() {
    int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return os_error_text(err);
    }
    if (::close(fd) != 0) return os_error_text(errno);
    return std::nullopt;
  }

  // Renames the finished file over `target` in one step: an existing file (or link) of that name is
  // replaced whole, never written through or cut short.
  std::optional<std::string> commit(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return os_error_text(errno);
    committed_ = true;
    if (int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path dir_;
  std::string filename_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
  static constexpr std::uint64_t kWritebackStep = 16u << 20;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
};

// A byte count as the screens write it: one decimal, in steps of 1024, "B" to "TB".
std::string size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// Why a file of `size` bytes cannot be written into `dir`, or nothing: the space an unprivileged writer may
// still use there must hold it. A folder whose free space cannot be read is not refused.
std::optional<std::string> space_shortage(const std::filesystem::path& dir, std::uint64_t size) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  const auto free_bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  if (size <= free_bytes) return std::nullopt;
  return "Not enough free space in " + dir.string() + ": the file needs " + size_text(size) + " and " +
         size_text(static_cast<std::uint64_t>(free_bytes)) + " are free";
}

void send_progress(EventSink& events, const PullProgress& progress) {
  try {
    events.emit("pull-progress", progress.to_json());
  } catch (...) {
    // An event that cannot be delivered does not stop the download.
  }
}

}  // namespace

std::optional<std::string> refuse_download_file_name(std::string_view filename) {
  if (auto refusal = refuse_model_file_name(filename)) return refusal;
  if (filename.size() > kMaxFileNameBytes) {
    return "Invalid model file name: it is " + std::to_string(filename.size()) +
           " bytes long, and a file name may be at most " + std::to_string(kMaxFileNameBytes) + " bytes";
  }
  return std::nullopt;
}

bool is_part_file_name(std::string_view name) {
  static constexpr std::string_view kSuffix = ".part";
  if (name.size() < 1 + 1 + 1 + 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kSuffix.size());
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  auto hex = name.substr(dot + 1);
  if (hex.empty() || hex.size() > 16) return false;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void remove_stale_part_files(const std::filesystem::path& models_folder) {
  int dir_fd = ::open(models_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* listing = ::fdopendir(dir_fd);
  if (!listing) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_part_file_name(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    stale.emplace_back(entry->d_name);
  }
  for (const auto& name : stale) {
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A download in progress holds its file locked.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(listing);  // closes dir_fd
}

bool ProgressThrottle::report(TimePoint now, std::uint64_t completed, std::uint64_t total) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
  if (elapsed >= 100 || completed == total) {
    last_ = now;
    return true;
  }
  return false;
}

void download_model(HttpClient& client, EventSink& events, const std::string& repo_id, const std::string& filename,
                    const MonotonicNow& now) {
  check_repo_id(repo_id);
  if (auto refusal = refuse_download_file_name(filename)) throw CommandError(*refusal);
  const auto dir = models_dir();
  (void)create_private_dir(kestrune_dir());
  if (auto err = create_dirs(dir)) throw CommandError("Failed to create models directory: " + *err);
  const auto target = dir / filename;

  PartFile part(dir, filename);
  std::optional<std::string> failure;  // our own reason for stopping the transfer
  std::optional<ProgressThrottle> throttle;
  std::uint64_t total = 0;
  std::uint64_t completed = 0;

  HttpRequest request;
  request.url = hf_url() + "/" + repo_id + "/resolve/main/" + percent_encode(filename);
  request.headers = {{"User-Agent", kUserAgent}};
  request.connect_timeout = kConnectAllowance;
  request.stall_timeout = stall_allowance();
  // A file of many GiB takes hours on a slow line: no limit on the whole, as long as it moves at a useful rate.
  request.answer_limit = std::chrono::seconds(0);
  request.lowest_rate = outside_lowest_rate();
  // The file's own cap is kept below, after the free space is checked, so a file that cannot fit says so.
  request.max_body_bytes = 0;
  request.peer = kHubPeer;
  const std::string too_large =
      std::string("Download failed: ") + kHubPeer + " answered with more than " + byte_size_text(kMaxModelFileBytes);
  request.on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      failure = "Download failed with status: " + status_line(head.status);
      return false;
    }
    total = head.content_length.value_or(0);
    // A file that cannot fit fails now, before the first byte, not after filling the disk.
    if (auto shortage = space_shortage(dir, total)) {
      failure = *shortage;
      return false;
    }
    if (total > kMaxModelFileBytes) {
      failure = too_large;
      return false;
    }
    if (auto err = part.create()) {
      failure = "Failed to create file: " + *err;
      return false;
    }
    throttle.emplace(now());
    return true;
  };
  request.on_chunk = [&](std::string_view chunk) {
    if (chunk.size() > kMaxModelFileBytes - completed) {
      failure = too_large;
      return false;
    }
    if (auto err = part.write(chunk)) {
      failure = "Failed to write: " + *err;
      return false;
    }
    completed += chunk.size();
    if (throttle->report(now(), completed, total)) {
      send_progress(events, {"downloading " + filename, "", total, completed});
    }
    return true;
  };

  try {
    client.send(request);
  } catch (const HttpError& e) {
    if (failure) throw CommandError(*failure);
    if (throttle && e.kind() == HttpError::Kind::Timeout) {
      throw CommandError("Download error: no data arrived for " + std::to_string(request.stall_timeout.count()) +
                         " seconds");
    }
    // The connection ended before the body did; curl's own words for that name no figures.
    if (throttle && e.kind() == HttpError::Kind::Other && total != 0 && completed < total) {
      throw CommandError("Download error: the connection closed after " + std::to_string(completed) + " of the " +
                         std::to_string(total) + " bytes announced");
    }
    if (throttle && e.kind() == HttpError::Kind::Other && total == 0) {
      throw CommandError("Download error: the connection closed after " + std::to_string(completed) +
                         " bytes, before the end of the file");
    }
    if (throttle) throw CommandError(std::string("Download error: ") + e.what());
    throw CommandError(std::string("Download failed: ") + e.what());
  }
  if (failure) throw CommandError(*failure);
  if (!throttle) throw CommandError("Download failed: no answer arrived");
  if (total != 0 && completed != total) {
    throw CommandError("Download error: the body ended after " + std::to_string(completed) + " of the " +
                       std::to_string(total) + " bytes announced");
  }
  if (auto err = part.finish()) throw CommandError("Failed to write: " + *err);
  if (auto err = part.commit(target)) throw CommandError("Failed to create file: " + *err);
  send_progress(events, {"complete", "", total, total});
}

}  // namespace kestrune
