#pragma once
// Test helpers for the updater: key pairs and signatures made by the minisign tool, tar
// archives written with libarchive, a snapshot of a directory tree, and a loopback update
// server (cpp-httplib) that answers the update endpoint from a script and serves files.

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "util/clock.h"

namespace tq::test {

namespace fs = std::filesystem;

inline void run_command(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

inline std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = uint8_t(bytes[i]) << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

// A key pair made by the minisign tool (no password).
struct MinisignKey {
  fs::path pub;
  fs::path sec;
  // The form the build carries: Base64 of the two-line public-key file.
  std::string configured() const { return base64(read_text(pub)); }
  // The text of the signature file for `file`.
  std::string sign(const fs::path& file, const std::string& trusted_comment = "timestamp:1 file:update",
                   bool legacy = false) const {
    const fs::path sig = file.string() + ".minisig";
    fs::remove(sig);
    run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" +
                file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
    return read_text(sig);
  }
};

// Two key pairs for the whole test process (key generation is the slow part).
inline const MinisignKey& minisign_key(int which) {
  static TempDir* dir = new TempDir();  // lives until the process ends
  static std::mutex m;
  static std::map<int, MinisignKey> keys;
  std::lock_guard lk(m);
  if (auto it = keys.find(which); it != keys.end()) return it->second;
  MinisignKey k{dir->path() / ("k" + std::to_string(which) + ".pub"), dir->path() / ("k" + std::to_string(which) + ".key")};
  run_command("minisign -G -W -f -p '" + k.pub.string() + "' -s '" + k.sec.string() + "'");
  return keys.emplace(which, k).first->second;
}

struct ArchiveEntry {
  enum Kind { kFile, kDir, kSymlink, kHardlink, kFifo };
  std::string name;
  Kind kind = kFile;
  std::string data;  // contents, or the link target
  int mode = 0644;
};

inline void write_tar_gz(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write archive");
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, e.mode);
    archive_entry_set_mtime(en, 1'714'557'600, 0);
    switch (e.kind) {
      case ArchiveEntry::kFile:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::kDir: archive_entry_set_filetype(en, AE_IFDIR); break;
      case ArchiveEntry::kSymlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.data.c_str());
        break;
      case ArchiveEntry::kHardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.data.c_str());
        break;
      case ArchiveEntry::kFifo: archive_entry_set_filetype(en, AE_IFIFO); break;
    }
    archive_write_header(a, en);
    if (e.kind == ArchiveEntry::kFile && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Every path under `root` with its kind, mode and contents (or link target).
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir " + mode;
    else out[rel] = "file " + mode + " " + read_text(it->path());
  }
  return out;
}

// The loopback update server. The update endpoint answers from a script (the last answer
// repeats); files are served under /files/.
class UpdateServer {
 public:
  struct Answer {
    int status = 204;
    std::string body;
  };
  struct Seen {
    std::string path;
    std::string accept;
    std::string user_agent;
    bool authorization = false;
    bool idempotency_key = false;
    int64_t at_ms = 0;
  };

  explicit UpdateServer(const Clock& clock) : clock_(clock) {
    server_.Get(R"(/v1/agent/update/([^/]+)/([^/]+)/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lk(m_);
                  checks_.push_back(seen(req));
                  const Answer a = script_.empty() ? Answer{} : script_.front();
                  if (script_.size() > 1) script_.pop_front();
                  res.status = a.status;
                  if (!a.body.empty()) res.set_content(a.body, "application/json");
                });
    server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(m_);
      downloads_.push_back(seen(req));
      const auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // The agent's client keeps connections for reuse and outlives this server in the
    // tests; an idle kept connection would hold stop() for the keep-alive timeout.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string file_url(const std::string& name) const { return base_url() + "/files/" + name; }

  void script(std::vector<Answer> answers) {
    std::lock_guard lk(m_);
    script_.assign(answers.begin(), answers.end());
  }
  void serve_file(const std::string& name, std::string bytes) {
    std::lock_guard lk(m_);
    files_[name] = std::move(bytes);
  }
  std::vector<Seen> checks() {
    std::lock_guard lk(m_);
    return checks_;
  }
  std::vector<Seen> downloads() {
    std::lock_guard lk(m_);
    return downloads_;
  }

 private:
  Seen seen(const httplib::Request& req) const {
    return Seen{req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent"),
                req.has_header("Authorization"), req.has_header("Idempotency-Key"), clock_.now_ms()};
  }

  const Clock& clock_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::deque<Answer> script_;
  std::map<std::string, std::string> files_;
  std::vector<Seen> checks_;
  std::vector<Seen> downloads_;
};

}  // namespace tq::test
