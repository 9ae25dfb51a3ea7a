/*
 * Points HOME at a fresh folder for an object's lifetime and offers whole-file helpers. HOME
 * belongs to the whole process, so overlapping objects must end in reverse order.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrune::test {

TempHome::TempHome() {
  if (const char* home = std::getenv("HOME")) old_home_ = home;
  std::string templ = (std::filesystem::temp_directory_path() / "kestrune-home-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ then holds the real path.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  std::error_code ec;
  // Restores owner access in case a test took it away from the folder, which would block the
  // removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
  if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  else ::unsetenv("HOME");
}

void write_text(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kestrune::test
