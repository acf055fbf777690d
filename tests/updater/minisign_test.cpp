#include <gtest/gtest.h>

#include "updater/minisign.h"
#include "updater/update_support.h"

namespace tq {
namespace {

using test::minisign_key;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override { test::write_text(file_, "the archive's bytes\n"); }
  MinisignPublicKey key(int which) {
    auto k = parse_minisign_public_key(minisign_key(which).configured());
    EXPECT_TRUE(k) << k.error();
    return *k;
  }
  Result<void, std::string> verify(const std::string& sig_text, int key_index = 0) {
    auto sig = parse_minisign_signature(sig_text);
    if (!sig) return err(sig.error());
    return minisign_verify_file(file_, *sig, key(key_index));
  }
  test::TempDir dir_;
  const std::filesystem::path file_ = dir_ / "update.tar.gz";
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheTool) {
  const auto prehashed = minisign_key(0).sign(file_);
  ASSERT_EQ(parse_minisign_signature(prehashed)->prehashed, true);
  EXPECT_TRUE(verify(prehashed));
  const auto legacy = minisign_key(0).sign(file_, "legacy comment", /*legacy=*/true);
  ASSERT_EQ(parse_minisign_signature(legacy)->prehashed, false);
  EXPECT_EQ(parse_minisign_signature(legacy)->trusted_comment, "legacy comment");
  EXPECT_TRUE(verify(legacy));
}

TEST_F(MinisignTest, AcceptsTheKeyLineAloneAndABase64SignatureFile) {
  const auto lines = test::read_lines(minisign_key(0).pub);
  ASSERT_EQ(lines.size(), 2u);
  auto bare = parse_minisign_public_key(lines[1]);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->key, key(0).key);
  EXPECT_EQ(bare->key_id, key(0).key_id);

  const auto sig = minisign_key(0).sign(file_);
  EXPECT_TRUE(verify(test::base64(sig)));
}

TEST_F(MinisignTest, RefusesEveryTamperingAndTheWrongKey) {
  const std::string good = minisign_key(0).sign(file_, "timestamp:1 file:update.tar.gz");
  const std::string legacy = minisign_key(0).sign(file_, "timestamp:1 file:update.tar.gz", true);
  auto replace_line = [](const std::string& text, size_t index, const std::string& line) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };

  EXPECT_EQ(verify(good, 1).error(), "signature was made with another key");
  EXPECT_EQ(verify(replace_line(good, 2, "trusted comment: timestamp:2 file:update.tar.gz")).error(),
            "trusted comment verification failed");
  EXPECT_EQ(verify(replace_line(legacy, 2, "trusted comment: changed")).error(),
            "trusted comment verification failed");
  // A signature of the other key that claims this key's id.
  {
    const std::string other = minisign_key(1).sign(file_);
    auto forged = parse_minisign_signature(other);
    ASSERT_TRUE(forged);
    forged->key_id = key(0).key_id;
    EXPECT_EQ(minisign_verify_file(file_, *forged, key(0)).error(), "signature verification failed");
  }
  // One flipped byte of the file, for both forms.
  std::string bytes = test::read_text(file_);
  bytes[3] ^= 0x01;
  test::write_text(file_, bytes);
  EXPECT_EQ(verify(good).error(), "signature verification failed");
  EXPECT_EQ(verify(legacy).error(), "signature verification failed");
}

TEST_F(MinisignTest, MalformedKeysAndSignaturesAreErrorsNotCrashes) {
  EXPECT_EQ(parse_minisign_public_key("").error(), "no update public key is configured");
  EXPECT_FALSE(parse_minisign_public_key("not base64 at all!"));
  EXPECT_FALSE(parse_minisign_public_key(test::base64("untrusted comment: only one line\n")));
  EXPECT_FALSE(parse_minisign_public_key(test::base64("untrusted comment: x\nRWQ=\n")));

  const std::string good = minisign_key(0).sign(file_);
  for (const std::string& bad : {std::string(), std::string("untrusted comment: x\n"),
                                 good.substr(0, good.size() / 2),
                                 good.substr(0, good.find("\ntrusted comment:") + 1) + "comment: x\nAAAA\n",
                                 std::string("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"),
                                 std::string("\x01\x02\x03")}) {
    EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
  }
  EXPECT_FALSE(verify(good.substr(0, good.size() - 10) + "\n"));
}

}  // namespace
}  // namespace tq
