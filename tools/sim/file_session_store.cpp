#include "file_session_store.h"

#include <fstream>
#include <system_error>

namespace tq::sim {

std::optional<std::string> FileSessionStore::load() {
  std::lock_guard lk(m_);
  std::ifstream in(file_);
  std::string token;
  if (!in || !std::getline(in, token) || token.empty()) return std::nullopt;
  return token;
}

// Whole or not at all, as a keyring item is: written beside, then renamed over. Not
// through replace_file_atomically, whose armed deaths are meant for the agent's own files.
std::optional<std::string> FileSessionStore::store(const std::string& refresh_token) {
  std::lock_guard lk(m_);
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::filesystem::path tmp = file_;
  tmp += ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << refresh_token << "\n";
    if (!out.flush()) return std::string("cannot write the session file");
  }
  std::filesystem::rename(tmp, file_, ec);
  if (ec) return std::string("cannot replace the session file");
  return std::nullopt;
}

void FileSessionStore::erase() {
  std::lock_guard lk(m_);
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

}  // namespace tq::sim
