// Installing llama-server from the latest llama.cpp release and finding it again.
//
// The installation lives in the data folder: the release archive's entries, unpacked with their folder
// structure. Its folders are every immediate subfolder named "llama-..." or "b" followed by digits only,
// and `bin`; everything else there (models above all) belongs to other parts and is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dispatch.h"
#include "platform/json.h"

namespace kestrune {

class HttpClient;
class ServerState;

// Where the llama-server executable is; never fails, and nothing need exist at the path. The one lookup
// used by the installer (for its answer), by server start and by the install status.
std::filesystem::path local_server_path();

// The same lookup below any folder laid out like the data folder (the installer checks its staged tree
// with it): the first immediate subfolder holding a regular file `llama-server`; else `llama-server`
// directly in the folder when anything exists there; else a `llama-server` at most three folder levels
// below `bin`; else nothing. The folders `models` and the installer's working folders are never searched,
// and a folder reached twice through symbolic links is searched once.
std::optional<std::filesystem::path> find_server_in(const std::filesystem::path& root);
std::optional<std::filesystem::path> find_server_in_subdirs(const std::filesystem::path& root);
std::optional<std::filesystem::path> find_server_recursive_depth(const std::filesystem::path& folder, int depth);

// The payload of every install-progress event.
struct InstallProgress {
  std::string status;
  std::uint32_t percent = 0;

  OJson to_json() const;
};

// The progress event for `received` bytes of a download of `total` (> 0) bytes.
InstallProgress download_progress(std::uint64_t received, std::uint64_t total);

// The result of server_install_status.
struct ServerInstallStatus {
  bool installed = false;
  std::optional<std::string> local_path;
  bool running = false;

  OJson to_json() const;
};

// A failure of the installer; what() is the answer of server_install.
class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The asset of the latest release that fits this machine.
struct ReleaseAsset {
  std::string tag;
  std::string name;                   // llama-<tag>-bin-ubuntu-x64.tar.gz
  std::string url;                    // its download address
  std::optional<std::string> sha256;  // published digest, lower-case hex; none when not published
};

// The most bytes a release archive may have: 1 GiB, held in memory until it is checked. The archives this
// installer takes are a few tens of MiB.
inline constexpr std::uint64_t kMaxArchiveBytes = 1ull << 30;

// Asks GitHub for the latest llama.cpp release. Throws InstallError.
ReleaseAsset resolve_download_url(HttpClient& client);

// What an archive may unpack to: 8 GiB of files in at most 100,000 entries. A release unpacks to some
// hundred MiB in a few hundred entries.
struct UnpackLimits {
  std::uint64_t max_bytes = 8ull << 30;
  std::uint64_t max_entries = 100000;
};

// Unpacks a gzip-compressed tar archive held in memory below `target`, an existing folder. Entries whose
// path is absolute, climbs with "..", or leads through a symbolic link, and device or pipe entries, fail
// the unpack, and so does an archive beyond `limits` ("the archive unpacks to more than 8 GiB", "the
// archive holds more than 100000 entries"); permission bits are restored without set-user-id, set-group-id
// and sticky bits; ownership is not restored. Throws InstallError "Failed to extract tar.gz: ...".
void install_from_tar_gz(std::string_view archive, const std::filesystem::path& target, UnpackLimits limits = {});

// Installs the latest release into the data folder and answers the executable's path. Installs run one
// at a time on the data folder (a second waits for the first). Every failure leaves the data folder as it
// was. Throws InstallError.
std::string server_install(HttpClient& client, EventSink& events);

// Never fails.
ServerInstallStatus server_install_status(ServerState& state);

// server_install, server_install_status
std::vector<Command> installer_commands();

}  // namespace kestrune
