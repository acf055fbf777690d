#include "updater/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

namespace tq {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// The entry's path relative to the archive root ("./a/b" -> "a/b"); "" for the root
// itself; nothing when it is absolute or climbs with "..".
std::optional<fs::path> member_path(const char* raw) {
  if (!raw) return std::nullopt;
  const std::string name(raw);
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// Whether the relative path `p` stays inside the root when resolved lexically.
bool stays_inside(const fs::path& p) {
  int depth = 0;
  for (const auto& part : p) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

bool is_within(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  return true;
}

// After extraction: every symbolic link must resolve inside `root`, through any chain of
// other links.
Result<void, std::string> check_links_resolve_inside(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec || !is_within(resolved, root))
      return err("link leaves the archive: " + fs::relative(it->path(), root).string());
  }
  if (ec) return err("cannot inspect the extracted files: " + ec.message());
  return Ok{};
}

}  // namespace

Result<void, std::string> extract_archive(const fs::path& archive_path, const fs::path& dest_in,
                                          const ExtractLimits& limits) {
  std::error_code ec;
  // Physical path: the secure-symlink check refuses links anywhere along the path.
  const fs::path dest = fs::canonical(dest_in, ec);
  if (ec) return err("cannot use " + dest_in.string() + ": " + ec.message());

  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return err(std::string("cannot create an archive reader"));
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return err("cannot open the archive: " + archive_text(in.get()));

  uint64_t total = 0;
  uint64_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err("damaged archive: " + archive_text(in.get()));
    if (++entries > limits.max_entries) return err(std::string("archive has too many entries"));

    const char* raw_name = archive_entry_pathname(entry);
    const auto rel = member_path(raw_name);
    if (!rel) return err(std::string("unsafe path in archive: ") + (raw_name ? raw_name : ""));
    if (rel->empty()) continue;  // the root directory itself

    const char* hardlink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (hardlink) {
      const auto target = member_path(hardlink);
      if (!target || target->empty()) return err(std::string("unsafe link in archive: ") + raw_name);
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target || target[0] == '/' || !stays_inside(rel->parent_path() / target))
        return err(std::string("unsafe link in archive: ") + raw_name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return err(std::string("unsupported entry in archive: ") + raw_name);
    }

    archive_entry_set_pathname(entry, (dest / *rel).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return err("cannot extract " + rel->string() + ": " + archive_text(out.get()));

    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rb = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb < ARCHIVE_WARN) return err("damaged archive: " + archive_text(in.get()));
        total += size;
        if (total > limits.max_total_bytes) return err(std::string("archive is too large"));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return err("cannot extract " + rel->string() + ": " + archive_text(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return err("cannot extract " + rel->string() + ": " + archive_text(out.get()));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    return err("cannot finish extraction: " + archive_text(out.get()));
  return check_links_resolve_inside(dest);
}

}  // namespace tq
