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
  // Under `base` instead of the system temp dir.
  explicit TempDir(const std::filesystem::path& base);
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

// Memory-backed storage (/dev/shm) when the machine has it, else the system temp dir.
// For tests that kill writers by the hundred: a killed process leaves the same files
// there as on a disk (only a power cut would differ), without waiting for fsync.
std::filesystem::path fast_temp_base();

// Starts `program` with `args`, lets it print a random number (0 to 40) of lines, kills
// it with SIGKILL after a random pause of up to a millisecond and returns all it printed.
std::string run_and_kill(const std::string& program, const std::vector<std::string>& args, std::mt19937& rng);
// The last number printed on a line of its own, or -1.
long last_number(const std::string& printed);

}  // namespace tq::test
