#include <gtest/gtest.h>

#include "updater/extract.h"
#include "updater/update_support.h"

namespace tq {
namespace {

using test::ArchiveEntry;
namespace fs = std::filesystem;

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dest_); }
  Result<void, std::string> extract(const std::vector<ArchiveEntry>& entries, const ExtractLimits& limits = {}) {
    test::write_tar_gz(archive_, entries);
    return extract_archive(archive_, dest_, limits);
  }
  test::TempDir dir_;
  const fs::path archive_ = dir_ / "update.tar.gz";
  const fs::path dest_ = dir_ / "work" / "staging";
};

TEST_F(ExtractTest, UnpacksFilesDirectoriesModesAndLinksThatStayInside) {
  auto r = extract({
      {"./", ArchiveEntry::kDir, "", 0755},
      {"./tessaro-dorvik", ArchiveEntry::kFile, "binary", 0755},
      {"./share/", ArchiveEntry::kDir, "", 0755},
      {"./share/icons/tray.png", ArchiveEntry::kFile, "png", 0644},
      {"./share/current", ArchiveEntry::kSymlink, "icons/tray.png"},
      {"./share/icons/up", ArchiveEntry::kSymlink, "../current"},
      {"./share/copy.png", ArchiveEntry::kHardlink, "./share/icons/tray.png"},
      {"empty", ArchiveEntry::kFile, "", 04755},
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::tree(dest_), (std::map<std::string, std::string>{
                                   {"empty", "file 493 "},  // set-id bits dropped
                                   {"share", "dir 493"},
                                   {"share/copy.png", "file 420 png"},
                                   {"share/current", "link icons/tray.png"},
                                   {"share/icons", "dir 493"},
                                   {"share/icons/tray.png", "file 420 png"},
                                   {"share/icons/up", "link ../current"},
                                   {"tessaro-dorvik", "file 493 binary"},
                               }));
}

TEST_F(ExtractTest, RefusesArchivesWithEntriesThatLeaveTheDirectory) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
  };
  const std::vector<Case> cases = {
      {"parent path", {{"../evil", ArchiveEntry::kFile, "x"}}},
      {"parent inside path", {{"share/../../evil", ArchiveEntry::kFile, "x"}}},
      {"absolute path", {{(dir_ / "evil").string(), ArchiveEntry::kFile, "x"}}},
      {"absolute link", {{"link", ArchiveEntry::kSymlink, (dir_ / "evil").string()}}},
      {"link climbing out", {{"share/", ArchiveEntry::kDir, ""}, {"share/link", ArchiveEntry::kSymlink, "../../evil"}}},
      {"link chain out",
       {{"self", ArchiveEntry::kSymlink, "."}, {"up", ArchiveEntry::kSymlink, "self/.."}}},
      {"hard link out", {{"link", ArchiveEntry::kHardlink, "../evil"}}},
      {"write through a link",
       {{"sub/", ArchiveEntry::kDir, ""}, {"link", ArchiveEntry::kSymlink, "sub"}, {"link/file", ArchiveEntry::kFile, "x"}}},
      {"fifo", {{"pipe", ArchiveEntry::kFifo, ""}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    test::write_text(dir_ / "evil", "outside");
    auto r = extract(c.entries);
    EXPECT_FALSE(r) << c.what;
    EXPECT_EQ(test::read_text(dir_ / "evil"), "outside") << c.what;
    EXPECT_EQ(test::list_dir(dir_.path()), (std::vector<std::string>{"evil", "update.tar.gz", "work"})) << c.what;
    EXPECT_EQ(test::list_dir(dir_ / "work"), (std::vector<std::string>{"staging"})) << c.what;
  }
}

TEST_F(ExtractTest, DamagedAndOversizedArchivesAreErrors) {
  test::write_text(archive_, "this is not an archive");
  EXPECT_FALSE(extract_archive(archive_, dest_));

  test::write_tar_gz(archive_, {{"a", ArchiveEntry::kFile, std::string(4096, 'a')}});
  std::string bytes = test::read_text(archive_);
  test::write_text(archive_, bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(extract_archive(archive_, dest_));

  ExtractLimits small;
  small.max_total_bytes = 1000;
  EXPECT_EQ(extract({{"a", ArchiveEntry::kFile, std::string(600, 'a')}, {"b", ArchiveEntry::kFile, std::string(600, 'b')}},
                    small)
                .error(),
            "archive is too large");
  small = {};
  small.max_entries = 2;
  EXPECT_EQ(extract({{"a", ArchiveEntry::kFile, ""}, {"b", ArchiveEntry::kFile, ""}, {"c", ArchiveEntry::kFile, ""}}, small).error(),
            "archive has too many entries");
}

}  // namespace
}  // namespace tq
