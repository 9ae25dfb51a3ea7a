/*
 * Finds the llama-server executable by trying the immediate subfolders, then the folder itself,
 * then a bounded depth-first walk of bin. The checks use stat and so follow symbolic links, and a
 * path that stat fails on counts as absent. The walk carries a set of device and inode pairs,
 * which stops link cycles and bars the excluded folders.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include "installer/installer.h"
#include "installer/layout.h"
#include "server/paths.h"

namespace kestrune {

namespace fs = std::filesystem;
using namespace installer_layout;

namespace {

constexpr const char* kExecutable = "llama-server";
// `bin` is searched down to three folder levels below it.
constexpr int kBinSearchDepth = 4;

using Identity = std::pair<dev_t, ino_t>;

std::optional<Identity> identity(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Depth-first in listing order; each folder (by device and inode) is searched at most once, so cycles of
// linked folders end, and folders in `seen` from the start are never entered.
std::optional<fs::path> search(const fs::path& folder, int depth, std::set<Identity>& seen) {
  // The walk starts bin at depth 0, so bin/a/b/c (depth 3) is still listed, while bin/a/b/c/d
  // (depth 4) is turned away.
  if (depth >= kBinSearchDepth) return std::nullopt;
  auto id = identity(folder);
  // The folder is marked before its entries are visited, so a link back to it from further down is
  // refused.
  if (!id || !seen.insert(*id).second) return std::nullopt;
  auto names = list_names(folder);
  if (!names) return std::nullopt;
  for (const auto& name : *names) {
    fs::path p = folder / name;
    if (name == kExecutable && is_regular(p)) return p;
    // A folder that is itself named llama-server fails the regular-file test above and is searched
    // like the others.
    if (is_folder(p)) {
      if (auto hit = search(p, depth + 1, seen)) return hit;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> installer_layout::list_names(const fs::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

std::optional<fs::path> find_server_in_subdirs(const fs::path& root) {
  auto names = list_names(root);
  if (!names) return std::nullopt;
  for (const auto& name : *names) {
    if (is_excluded_from_search(name)) continue;
    fs::path folder = root / name;
    if (is_folder(folder) && is_regular(folder / kExecutable)) return folder / kExecutable;
  }
  return std::nullopt;
}

std::optional<fs::path> find_server_recursive_depth(const fs::path& folder, int depth) {
  std::set<Identity> seen;
  return search(folder, depth, seen);
}

std::optional<fs::path> find_server_in(const fs::path& root) {
  if (auto hit = find_server_in_subdirs(root)) return hit;
  if (exists_at(root / kExecutable)) return root / kExecutable;
  fs::path bin = root / "bin";
  if (!is_folder(bin)) return std::nullopt;
  std::set<Identity> seen;
  // search() does not compare folder names with the excluded ones, so a link below bin that leads
  // to models is stopped only because its identity is already in the set. A folder that does not
  // exist has no identity to add.
  for (auto name : {kModelsFolder, kStagingFolder, kPreviousFolder}) {
    if (auto id = identity(root / name)) seen.insert(*id);
  }
  return search(bin, 0, seen);
}

fs::path local_server_path() {
  fs::path dir = kestrune_dir();
  // Without a hit this path may name nothing, so callers check that it exists.
  return find_server_in(dir).value_or(dir / kExecutable);
}

}  // namespace kestrune
