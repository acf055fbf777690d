#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace tq {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  text = trim(text);
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Lines without their line ends; a final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<MinisignPublicKey, std::string> parse_key_line(std::string_view line) {
  const auto raw = base64_decode(line);
  if (!raw || raw->size() != 42) return err(std::string("public key is malformed"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return err(std::string("public key has an unknown algorithm"));
  MinisignPublicKey k;
  std::copy_n(raw->begin() + 2, 8, k.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, k.key.begin());
  return k;
}

}  // namespace

Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view configured) {
  if (!sodium_ready()) return err(std::string("libsodium failed to initialise"));
  configured = trim(configured);
  if (configured.empty()) return err(std::string("no update public key is configured"));
  // The two-line file, Base64-encoded.
  if (const auto file = base64_decode(configured)) {
    const std::string text(file->begin(), file->end());
    if (text.starts_with(kUntrustedPrefix)) {
      const auto lines = split_lines(text);
      if (lines.size() < 2) return err(std::string("public key file has no key line"));
      return parse_key_line(lines[1]);
    }
  }
  return parse_key_line(configured);
}

Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return err(std::string("libsodium failed to initialise"));
  std::string decoded;
  if (!trim(text).starts_with(kUntrustedPrefix)) {
    const auto raw = base64_decode(text);
    if (!raw) return err(std::string("signature is malformed"));
    decoded.assign(raw->begin(), raw->end());
    text = decoded;
  }
  const auto lines = split_lines(trim(text));
  if (lines.size() != 4) return err(std::string("signature is malformed"));
  if (!lines[0].starts_with(kUntrustedPrefix)) return err(std::string("signature is malformed"));
  if (!lines[2].starts_with(kTrustedPrefix)) return err(std::string("signature has no trusted comment"));

  const auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 74) return err(std::string("signature is malformed"));
  MinisignSignature s;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') s.prehashed = true;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') s.prehashed = false;
  else return err(std::string("signature has an unknown algorithm"));
  std::copy_n(raw->begin() + 2, 8, s.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, s.signature.begin());

  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return err(std::string("global signature is malformed"));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

Result<void, std::string> minisign_verify_file(const std::filesystem::path& file,
                                               const MinisignSignature& sig,
                                               const MinisignPublicKey& key,
                                               uint64_t max_legacy_bytes) {
  if (!sodium_ready()) return err(std::string("libsodium failed to initialise"));
  if (sig.key_id != key.key_id) return err(std::string("signature was made with another key"));

  std::ifstream in(file, std::ios::binary);
  if (!in) return err("cannot read " + file.filename().string());
  std::vector<uint8_t> message;
  if (sig.prehashed) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (in.gcount() > 0)
        crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(buf.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad()) return err("cannot read " + file.filename().string());
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&st, message.data(), message.size());
  } else {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return err("cannot read " + file.filename().string());
    if (size > max_legacy_bytes) return err(std::string("file is too large for a legacy signature"));
    message.resize(size);
    in.read(reinterpret_cast<char*>(message.data()), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(in.gcount()) != size) return err("cannot read " + file.filename().string());
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return err(std::string("signature verification failed"));

  // The global signature binds the trusted comment to the signature.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return err(std::string("trusted comment verification failed"));
  return Ok{};
}

}  // namespace tq
