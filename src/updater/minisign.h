#pragma once
// Verification of minisign signatures with libsodium: the prehashed "ED" form (Ed25519
// over the BLAKE2b-512 hash of the file) and the legacy "Ed" form (Ed25519 over the file
// itself), the key id check, and the global signature over the trusted comment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tq {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED" rather than "Ed"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// The key as the build carries it: the Base64 of the two-line public-key file (comment
// line, key line). The key line alone is accepted too.
Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view configured);

// The text of a signature file: untrusted comment, signature line, trusted comment,
// global signature. A Base64 encoding of that text is accepted too.
Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks `file` against `sig` and `key`. The legacy form reads the file whole, so it is
// limited to `max_legacy_bytes`.
Result<void, std::string> minisign_verify_file(const std::filesystem::path& file,
                                               const MinisignSignature& sig,
                                               const MinisignPublicKey& key,
                                               uint64_t max_legacy_bytes = uint64_t{256} << 20);

}  // namespace tq
