#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/atomic_file.h"

namespace tq {
namespace {

TEST(AtomicFile, ReplacesCreatesDirectoriesAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto path = dir / "a" / "b" / "data.json";
  ASSERT_TRUE(replace_file_atomically(path, "one"));
  ASSERT_TRUE(replace_file_atomically(path, "two"));
  EXPECT_EQ(read_file(path), "two");
  EXPECT_EQ(test::list_dir(path.parent_path()), std::vector<std::string>{"data.json"});
  EXPECT_EQ(temp_path_for(path).filename(), "data.json.tmp");
  EXPECT_FALSE(read_file(dir / "missing"));
}

}  // namespace
}  // namespace tq
