// Names the installer gives meaning to inside the data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::installer_layout {

// Where an install unpacks the new release before it replaces the old one, and where the old one waits
// until the new one is in place. Neither is ever part of an installation.
inline constexpr std::string_view kStagingFolder = ".kestrune-install-staging";
inline constexpr std::string_view kPreviousFolder = ".kestrune-install-previous";
// The models folder, never searched and never written by the installer.
inline constexpr std::string_view kModelsFolder = "models";

// True for the names of the folders that make up an installation: "llama-..." , "b" followed by ASCII
// digits only (also "b" alone), and "bin".
inline bool is_installation_folder_name(std::string_view name) {
  if (name.substr(0, 6) == "llama-" || name == "bin") return true;
  if (name.empty() || name.front() != 'b') return false;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The application's own files in the data folder: a release archive never replaces them.
inline bool is_application_file_name(std::string_view name) {
  for (std::string_view own : {"server-config.json", "mcp_servers.json", "chat.db"}) {
    if (name.substr(0, own.size()) == own) return true;  // also chat.db-journal, -wal, -shm
  }
  return false;
}

// Folders of the data folder that the executable search passes over.
inline bool is_excluded_from_search(std::string_view name) {
  return name == kModelsFolder || name == kStagingFolder || name == kPreviousFolder;
}

// The folder's entry names in the order the system lists them; none when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const std::filesystem::path& folder);

}  // namespace kestrune::installer_layout
