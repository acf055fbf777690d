#include "updater/release.h"

#include <nlohmann/json.hpp>

#include "updater/semver.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

using nlohmann::json;

// The text at `key` of `obj`, nothing when absent or null, an error when mistyped.
Result<std::optional<std::string>, std::string> optional_text(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return err(std::string("\"") + key + "\" is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string update_endpoint(std::string_view base_url, std::string_view target,
                            std::string_view arch, std::string_view current_version) {
  std::string url(base_url);
  url += "/v1/agent/update/";
  url += target;
  url += '/';
  url += arch;
  url += '/';
  url += current_version;
  return url;
}

Result<bool, std::string> is_update(std::string_view current, std::string_view offered) {
  const auto cur = parse_semver(current);
  if (!cur) return err("current version \"" + std::string(current) + "\" is not a semantic version");
  const auto off = parse_semver(offered);
  if (!off) return err("version \"" + std::string(offered) + "\" is not a semantic version");
  return !(*cur == *off);
}

Result<std::optional<Release>, std::string> parse_release_manifest(std::string_view body,
                                                                   std::string_view current_version,
                                                                   std::string_view platform_key) {
  const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return err(std::string("manifest is not JSON"));
  if (!doc.is_object()) return err(std::string("manifest is not a JSON object"));

  const auto version = optional_text(doc, "version");
  if (!version) return err(version.error());
  if (!*version) return err(std::string("manifest has no \"version\""));
  const auto update = is_update(current_version, **version);
  if (!update) return err(update.error());
  if (!*update) return std::optional<Release>();

  Release r;
  r.version = **version;
  auto notes = optional_text(doc, "notes");
  if (!notes) return err(notes.error());
  r.notes = std::move(*notes);
  const auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return err(pub_date.error());
  if (*pub_date) {
    const auto t = parse_rfc3339(**pub_date);
    if (!t) return err("\"pub_date\" is not an RFC 3339 time: " + **pub_date);
    r.pub_date_ms = to_unix_ms(*t);
  }

  // The download: top-level url and signature, else this platform's entry.
  const json* source = &doc;
  if (!doc.contains("url")) {
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
      return err(std::string("manifest has neither \"url\" nor \"platforms\""));
    const auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end()) return err("no download for " + std::string(platform_key));
    if (!entry->is_object()) return err("\"platforms\" entry for " + std::string(platform_key) + " is not an object");
    source = &*entry;
  }
  const auto url = optional_text(*source, "url");
  if (!url) return err(url.error());
  const auto signature = optional_text(*source, "signature");
  if (!signature) return err(signature.error());
  if (!*url || (*url)->empty()) return err(std::string("manifest has no download \"url\""));
  if (!*signature || (*signature)->empty()) return err(std::string("manifest has no \"signature\""));
  r.url = **url;
  r.signature = **signature;
  return std::optional<Release>(std::move(r));
}

}  // namespace tq
