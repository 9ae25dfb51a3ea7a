// File-system helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace kestrune {

// The system error's text for errno `err`: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The user's home directory: $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// Creates `dir` with its missing parents (mode 0777 before the umask). Returns an error text or nullopt.
std::optional<std::string> create_dirs(const std::filesystem::path& dir);

// As create_dirs, but `dir` itself, when it has to be made, is readable only by the user (mode 0700). A
// folder that exists keeps the mode it has.
std::optional<std::string> create_private_dir(const std::filesystem::path& dir);

// Replaces the file at `path` with `bytes`: creates the folder with its missing parents, writes a
// temporary file beside it (created exclusively, never through a link), flushes it to disk, and renames it
// over `path`. A failure at any step removes the temporary file, leaves `path` as it was and returns the
// system error's text; success returns nullopt.
std::optional<std::string> atomic_write(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644);

// Creates `path` as a new file holding `bytes` with exactly `mode`, flushed to disk; never replaces
// anything and never writes through a link. Answers 0, or the errno (EEXIST when the name is taken); a
// failure after the creation removes the file again.
int create_new_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode);

// Reads the whole file; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace kestrune
