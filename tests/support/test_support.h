#pragma once
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace tq::test {

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);
std::vector<std::string> read_lines(const std::filesystem::path& p);
std::vector<std::string> list_dir(const std::filesystem::path& p);

// Starts `program` with `args`, lets it print a random number (0 to 40) of lines, kills
// it with SIGKILL a random number of scheduler slices later and returns all it printed.
std::string run_and_kill(const std::string& program, const std::vector<std::string>& args, std::mt19937& rng);
// The last number printed on a line of its own, or -1.
long last_number(const std::string& printed);

}  // namespace tq::test
