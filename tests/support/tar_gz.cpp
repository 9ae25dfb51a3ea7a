/*
 * Builds a tar.gz in a string through libarchive. The small helpers fill a TarEntry for each kind
 * of entry, and make_tar_gz turns the list into headers and data in the given order, without
 * checking paths or link targets, so archives that an extractor should refuse can be built too.
 */
#include "support/tar_gz.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace kestrune::test {

TarEntry tar_file(std::string path, std::string content, int mode) {
  return TarEntry{std::move(path), TarEntry::Type::File, std::move(content), mode, {}};
}
TarEntry tar_folder(std::string path, int mode) { return TarEntry{std::move(path), TarEntry::Type::Folder, {}, mode, {}}; }
TarEntry tar_symlink(std::string path, std::string target) {
  return TarEntry{std::move(path), TarEntry::Type::Symlink, {}, 0777, std::move(target)};
}
TarEntry tar_hardlink(std::string path, std::string target) {
  return TarEntry{std::move(path), TarEntry::Type::Hardlink, {}, 0644, std::move(target)};
}

namespace {
// libarchive calls this with each block of compressed output; returning the full size tells it
// that everything was taken.
la_ssize_t append(archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}
}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A last block size of 1 keeps libarchive from padding the end of the output.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // A fixed time keeps the entry's timestamp the same from run to run.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case TarEntry::Type::Hardlink:
        // The link field makes this a hard link; the type stays regular and no size is set, as the
        // entry carries no data.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case TarEntry::Type::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    // Error codes are negative and worse ones are lower, so warnings pass and only failures throw.
    if (archive_write_header(a, entry) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
    if (e.type == TarEntry::Type::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing flushes the remaining compressed bytes through append, so the string is complete only
  // after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace kestrune::test
