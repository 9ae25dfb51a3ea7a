#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "installer/installer.h"
#include "installer/layout.h"
#include "lib/core/events.h"
#include "platform/digest.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "server/paths.h"
#include "server/state.h"

namespace kestrune {

namespace fs = std::filesystem;
using namespace installer_layout;

namespace {

constexpr const char* kUserAgent = "Kestrune-LLM/0.1.0";
constexpr const char* kRepository = "ggml-org/llama.cpp";
constexpr std::uint64_t kMegabyte = 1048576;
constexpr const char* kGitHubPeer = "GitHub";

void emit(EventSink& events, const InstallProgress& progress) {
  try {
    events.emit("install-progress", progress.to_json());
  } catch (...) {
    // A listener that cannot be reached does not stop the installation.
  }
}

// Percent-encodes one path segment of an address.
std::string escape_segment(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0f]);
    }
  }
  return out;
}

// The digest published for the asset `name` in the release's asset list, as "sha256:<64 hex digits>".
std::optional<std::string> published_sha256(const Json& release, const std::string& name) {
  auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) return std::nullopt;
  for (const auto& asset : *assets) {
    if (!asset.is_object()) continue;
    auto n = asset.find("name");
    if (n == asset.end() || !n->is_string() || n->get<std::string>() != name) continue;
    auto d = asset.find("digest");
    if (d == asset.end() || !d->is_string()) return std::nullopt;
    std::string digest = d->get<std::string>();
    constexpr std::string_view prefix = "sha256:";
    if (digest.size() != prefix.size() + 64 || digest.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string hex = digest.substr(prefix.size());
    for (char& c : hex) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
  }
  return std::nullopt;
}

std::string download(HttpClient& client, const ReleaseAsset& asset, EventSink& events) {
  HttpRequest request;
  request.url = asset.url;
  request.headers = {{"User-Agent", kUserAgent}};
  request.follow_redirects = true;
  request.peer = kGitHubPeer;
  request.max_body_bytes = kMaxArchiveBytes;
  // However long it takes while it moves at a useful rate.
  request.answer_limit = std::chrono::seconds(0);
  request.lowest_rate = outside_lowest_rate();

  std::string buffer;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  bool answered = false;
  std::optional<long> bad_status;
  request.on_head = [&](const HttpHead& head) {
    answered = true;
    if (head.status < 200 || head.status > 299) {
      bad_status = head.status;
      return false;
    }
    total = head.content_length.value_or(0);
    buffer.reserve(total);  // never above the cap, which the client checked
    return true;
  };
  request.on_chunk = [&](std::string_view chunk) {
    received += chunk.size();
    buffer.append(chunk);
    if (total > 0) emit(events, download_progress(received, total));
    return true;
  };
  try {
    client.send(request);
  } catch (const HttpError& e) {
    if (bad_status) throw InstallError("Download failed with status: " + status_line(*bad_status));
    if (answered) throw InstallError(std::string("Download error: ") + e.what());
    throw InstallError(std::string("Download failed: ") + e.what());
  }
  if (bad_status) throw InstallError("Download failed with status: " + status_line(*bad_status));
  return buffer;
}

void verify(const ReleaseAsset& asset, std::string_view archive) {
  if (!asset.sha256) throw InstallError("No SHA-256 digest is published for " + asset.name);
  std::string actual = sha256_hex(archive);
  if (actual != *asset.sha256) {
    throw InstallError("SHA-256 digest mismatch for " + asset.name + ": expected " + *asset.sha256 + ", got " + actual);
  }
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Puts the staged release in place of the old installation as one undoable series of renames: old
// entries are set aside in a folder of their own, and any failure moves everything back.
class Replacement {
 public:
  Replacement(fs::path data, fs::path staging)
      : data_(std::move(data)), staging_(std::move(staging)), previous_(data_ / kPreviousFolder) {}

  void run() {
    if (::mkdir(previous_.c_str(), 0700) != 0) fail(errno);
    // The old installation. One that cannot be moved aside stays, and the new one merges into it.
    for (const auto& name : list_names(data_).value_or(std::vector<std::string>{})) {
      if (!is_installation_folder_name(name)) continue;
      std::error_code ec;
      if (!fs::is_directory(data_ / name, ec)) continue;
      fs::path aside = next_aside();
      if (::rename((data_ / name).c_str(), aside.c_str()) == 0) log_.push_back({data_ / name, aside});
    }
    merge(staging_, data_, true);
  }

  // Everything back as it was. False when something could not be moved back; the folder of set-aside
  // entries must then stay.
  bool undo() {
    bool whole = true;
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      if (it->aside.empty()) {
        std::error_code ec;
        fs::remove_all(it->placed, ec);
      } else if (::rename(it->aside.c_str(), it->placed.c_str()) != 0) {
        whole = false;
      }
    }
    log_.clear();
    return whole;
  }

  void finish() { remove_quietly(previous_); }

 private:
  struct Step {
    fs::path placed;  // a path that now holds something new, or (with `aside`) held something old
    fs::path aside;   // where the old entry waits; empty for a new entry
  };

  [[noreturn]] static void fail(int err) {
    throw InstallError("Failed to replace the installation: " + os_error_text(err));
  }

  fs::path next_aside() { return previous_ / std::to_string(counter_++); }

  void merge(const fs::path& from, const fs::path& to, bool top) {
    for (const auto& name : list_names(from).value_or(std::vector<std::string>{})) {
      // The release has no business in the models folder, the installer's own folders or the user's data.
      if (top && (is_excluded_from_search(name) || is_application_file_name(name))) continue;
      fs::path source = from / name;
      fs::path target = to / name;
      struct stat s {};
      struct stat t {};
      if (::lstat(source.c_str(), &s) != 0) fail(errno);
      if (::lstat(target.c_str(), &t) == 0) {
        if (S_ISDIR(s.st_mode) && S_ISDIR(t.st_mode)) {
          merge(source, target, false);
          continue;
        }
        fs::path aside = next_aside();
        if (::rename(target.c_str(), aside.c_str()) != 0) fail(errno);
        log_.push_back({target, aside});
      } else if (errno != ENOENT) {
        fail(errno);
      }
      if (::rename(source.c_str(), target.c_str()) != 0) fail(errno);
      log_.push_back({target, {}});
    }
  }

  fs::path data_;
  fs::path staging_;
  fs::path previous_;
  std::vector<Step> log_;
  unsigned counter_ = 0;
};

// Installs run one at a time: within this process through the mutex, across processes through an
// advisory lock on the data folder itself.
std::mutex install_mutex;

class DataFolderLock {
 public:
  explicit DataFolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_;
};

// The path with every link resolved, when that lies below `dir` (also resolved).
std::optional<fs::path> resolved_inside(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  auto rel = real.lexically_relative(real_dir);
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
  return real;
}

// Sets 0755 on the executable when it is a regular file inside the data folder; never through a link
// that leads elsewhere.
void make_executable(const fs::path& path, const fs::path& dir) {
  auto real = resolved_inside(path, dir);
  if (!real) return;
  struct stat st {};
  if (::lstat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  ::chmod(real->c_str(), 0755);
}

}  // namespace

OJson InstallProgress::to_json() const {
  OJson out = OJson::object();
  out["status"] = status;
  out["percent"] = percent;
  return out;
}

OJson ServerInstallStatus::to_json() const {
  OJson out = OJson::object();
  out["installed"] = installed;
  out["local_path"] = local_path ? OJson(*local_path) : OJson(nullptr);
  out["running"] = running;
  return out;
}

InstallProgress download_progress(std::uint64_t received, std::uint64_t total) {
  char text[128];
  std::snprintf(text, sizeof text, "Downloading... %.1f / %.1f MB", static_cast<double>(received) / kMegabyte,
                static_cast<double>(total) / kMegabyte);
  unsigned __int128 share = static_cast<unsigned __int128>(received) * 80 / (total ? total : 1);
  auto percent = static_cast<std::uint32_t>(10 + std::min<unsigned __int128>(share, 80));
  return InstallProgress{text, percent};
}

ReleaseAsset resolve_download_url(HttpClient& client) {
  HttpRequest request;
  request.url = github_api_url() + "/repos/" + kRepository + "/releases/latest";
  request.headers = {{"User-Agent", kUserAgent}};
  request.peer = kGitHubPeer;
  HttpResponse response;
  try {
    response = client.send(request);
  } catch (const HttpError& e) {
    throw InstallError(std::string("Failed to fetch latest release info: ") + e.what());
  }
  // The status is not examined: an error answer has no tag and is reported as such.
  Json release;
  try {
    release = parse_strict(response.body);
  } catch (const JsonError& e) {
    throw InstallError(std::string("Failed to parse release info: ") + e.what());
  }
  if (!release.is_object()) throw InstallError("Could not find tag_name in release");
  auto tag = release.find("tag_name");
  if (tag == release.end() || !tag->is_string()) throw InstallError("Could not find tag_name in release");

  ReleaseAsset asset;
  asset.tag = tag->get<std::string>();
  asset.name = "llama-" + asset.tag + "-bin-ubuntu-x64.tar.gz";
  asset.url = github_url() + "/" + kRepository + "/releases/download/" + escape_segment(asset.tag) + "/" +
              escape_segment(asset.name);
  asset.sha256 = published_sha256(release, asset.name);
  return asset;
}

std::string server_install(HttpClient& client, EventSink& events) {
  const fs::path dir = kestrune_dir();
  if (auto err = create_private_dir(dir)) throw InstallError("Failed to create .kestrune directory: " + *err);

  std::lock_guard<std::mutex> serial(install_mutex);
  DataFolderLock folder_lock(dir);
  // Left behind by an install that did not finish (the program ended in the middle).
  const fs::path staging = dir / kStagingFolder;
  remove_quietly(staging);
  remove_quietly(dir / kPreviousFolder);

  emit(events, {"Determining platform...", 5});
  ReleaseAsset asset = resolve_download_url(client);
  emit(events, {"Downloading llama-server...", 10});
  std::string archive = download(client, asset, events);
  emit(events, {"Installing...", 90});
  verify(asset, archive);

  if (::mkdir(staging.c_str(), 0700) != 0) {
    throw InstallError("Failed to extract tar.gz: " + os_error_text(errno));
  }
  try {
    install_from_tar_gz(archive, staging);
  } catch (...) {
    remove_quietly(staging);
    throw;
  }
  std::string().swap(archive);
  // The new executable must be one the archive brought, not one a link in it points at.
  auto staged = find_server_in(staging);
  if (!staged || !resolved_inside(*staged, staging)) {
    remove_quietly(staging);
    throw InstallError("No llama-server found in the release archive " + asset.name);
  }

  Replacement replacement(dir, staging);
  fs::path path;
  try {
    replacement.run();
    // The staged tree can hold the executable where the merge leaves it out (a top folder named like the
    // user's own files); the old installation then comes back rather than an install answering a path
    // where nothing is.
    path = local_server_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      throw InstallError("No llama-server found in the release archive " + asset.name);
    }
  } catch (...) {
    bool restored = replacement.undo();
    remove_quietly(staging);
    if (restored) replacement.finish();
    throw;
  }
  replacement.finish();
  remove_quietly(staging);

  make_executable(path, dir);
  emit(events, {"Installation complete!", 100});
  return path.string();
}

ServerInstallStatus server_install_status(ServerState& state) {
  ServerInstallStatus status;
  fs::path path = local_server_path();
  std::error_code ec;
  status.installed = fs::exists(path, ec);
  if (status.installed) status.local_path = path.string();
  try {
    HttpRequest request;
    request.url = state.base_url() + "/health";
    request.timeout = std::chrono::seconds(2);
    auto response = state.client().send(request);
    status.running = response.head.status >= 200 && response.head.status <= 299;
  } catch (const std::exception&) {
    status.running = false;
  }
  return status;
}

std::vector<Command> installer_commands() {
  return {
      {"server_install", Mode::Async,
       [](AppContext& ctx, const Args&) { return OJson(server_install(ctx.server_state().client(), ctx.sink())); },
       kGitHubPeer},
      {"server_install_status", Mode::Async,
       [](AppContext& ctx, const Args&) { return server_install_status(ctx.server_state()).to_json(); }},
  };
}

}  // namespace kestrune
