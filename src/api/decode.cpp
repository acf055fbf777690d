#include "api/decode.h"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace tq {
namespace {

using json = nlohmann::json;

const char* type_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a floating-point number";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    default: return "an unsupported value";
  }
}

// Reads the keys of one object; the first failure sticks and later reads do nothing.
class Fields {
 public:
  Fields(const json& value, std::string& error, std::string where = {})
      : v_(value), error_(error), where_(std::move(where)) {
    if (error_.empty() && !v_.is_object())
      fail(fmt::format("invalid type: {}, expected an object{}", type_text(v_),
                       where_.empty() ? "" : " at `" + where_ + "`"));
  }

  bool ok() const { return error_.empty(); }

  template <typename T>
  void required(const char* key, T& out) {
    read(key, out, Need::kRequired);
  }

  // Missing keeps the default already in `out`; null is refused.
  template <typename T>
  void defaulted(const char* key, T& out) {
    read(key, out, Need::kDefaulted);
  }

  // Missing or null leaves `out` absent.
  template <typename T>
  void optional(const char* key, std::optional<T>& out) {
    if (!ok()) return;
    auto it = v_.find(key);
    if (it == v_.end() || it->is_null()) {
      out.reset();
      return;
    }
    T value{};
    if (convert(*it, value, path(key))) out = std::move(value);
  }

 private:
  enum class Need { kRequired, kDefaulted };

  template <typename T>
  void read(const char* key, T& out, Need need) {
    if (!ok()) return;
    auto it = v_.find(key);
    if (it == v_.end()) {
      if (need == Need::kRequired) fail(fmt::format("missing field `{}`", path(key)));
      return;
    }
    convert(*it, out, path(key));
  }

  std::string path(const char* key) const { return where_.empty() ? key : where_ + "." + key; }

  bool mistyped(const json& v, const char* expected, const std::string& at) {
    fail(fmt::format("invalid type: {}, expected {} at `{}`", type_text(v), expected, at));
    return false;
  }

  bool convert(const json& v, std::string& out, const std::string& at) {
    if (!v.is_string()) return mistyped(v, "a string", at);
    out = v.get<std::string>();
    return true;
  }
  bool convert(const json& v, bool& out, const std::string& at) {
    if (!v.is_boolean()) return mistyped(v, "a boolean", at);
    out = v.get<bool>();
    return true;
  }
  bool convert(const json& v, int64_t& out, const std::string& at) {
    if (!v.is_number_integer()) return mistyped(v, "a signed 64-bit integer", at);
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      fail(fmt::format("invalid value: {}, expected a signed 64-bit integer at `{}`", v.dump(), at));
      return false;
    }
    out = v.get<int64_t>();
    return true;
  }
  bool convert(const json& v, uint32_t& out, const std::string& at) {
    if (!v.is_number_integer()) return mistyped(v, "an unsigned 32-bit integer", at);
    const bool negative = !v.is_number_unsigned() && v.get<int64_t>() < 0;
    if (negative || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
      fail(fmt::format("invalid value: {}, expected an unsigned 32-bit integer at `{}`", v.dump(), at));
      return false;
    }
    out = static_cast<uint32_t>(v.get<uint64_t>());
    return true;
  }
  // Nested records.
  template <typename R>
  bool convert(const json& v, R& out, const std::string& at);

  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

  const json& v_;
  std::string& error_;
  const std::string where_;
};

void read_record(Fields& f, WorkspaceRef& w) { f.required("name", w.name); }

void read_record(Fields& f, Me& m) {
  f.required("id", m.id);
  f.required("email", m.email);
  f.required("name", m.name);
  f.required("role", m.role);
  f.required("policy_version", m.policy_version);
  f.required("policy_accepted", m.policy_accepted);
  f.required("workspace", m.workspace);
}

void read_record(Fields& f, Tokens& t) {
  f.required("access_token", t.access_token);
  f.required("refresh_token", t.refresh_token);
}

void read_record(Fields& f, LoginResponse& r) {
  f.required("access_token", r.access_token);
  f.required("refresh_token", r.refresh_token);
  f.required("user", r.user);
}

void read_record(Fields& f, Policy& p) {
  f.required("version", p.version);
  f.required("text", p.text);
}

void read_record(Fields& f, DeviceRef& d) { f.required("id", d.id); }

void read_record(Fields& f, RegisterResponse& r) {
  f.required("device", r.device);
  f.required("access_token", r.access_token);
  f.required("refresh_token", r.refresh_token);
}

void read_record(Fields& f, ProjectRules& r) {
  f.defaulted("screenshots_enabled", r.screenshots_enabled);
  f.defaulted("screenshot_blur", r.screenshot_blur);
  f.defaulted("idle_prompt_minutes", r.idle_prompt_minutes);
  f.defaulted("screenshot_delete_window_minutes", r.screenshot_delete_window_minutes);
}

void read_record(Fields& f, Project& p) {
  f.required("id", p.id);
  f.required("name", p.name);
  f.optional("client", p.client);
  f.defaulted("pinned", p.pinned);
  f.defaulted("settings", p.settings);
}

void read_record(Fields& f, Entry& e) {
  f.required("id", e.id);
  f.required("project_id", e.project_id);
  f.required("started_at", e.started_at);
  f.required("status", e.status);
  f.defaulted("duration_seconds", e.duration_seconds);
  f.optional("project_name", e.project_name);
  f.optional("this_device", e.this_device);
  f.optional("stopped_reason", e.stopped_reason);
}

void read_record(Fields& f, OpenEntry& o) { f.optional("entry", o.entry); }

void read_record(Fields& f, Totals& t) {
  f.required("today_seconds", t.today_seconds);
  f.required("week_seconds", t.week_seconds);
}

void read_record(Fields& f, SyncInfo& s) {
  f.required("accepted", s.accepted);
  f.required("rejected", s.rejected);
  f.optional("reason", s.reason);
  f.required("still_running", s.still_running);
}

void read_record(Fields& f, SyncResponse& s) {
  f.required("status", s.status);
  f.required("sync", s.sync);
}

void read_record(Fields& f, Presigned& p) {
  f.required("id", p.id);
  f.required("upload", p.upload);
}

// `headers` is an object of strings, which Fields has no type for: read it by hand.
void read_upload(const json& v, Upload& u, std::string& error, const std::string& where) {
  Fields f(v, error, where);
  f.required("url", u.url);
  if (!f.ok()) return;
  const std::string at = where.empty() ? "headers" : where + ".headers";
  auto it = v.find("headers");
  if (it == v.end()) {
    error = fmt::format("missing field `{}`", at);
    return;
  }
  if (!it->is_object()) {
    error = fmt::format("invalid type: {}, expected an object at `{}`", type_text(*it), at);
    return;
  }
  u.headers.clear();
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) {
      error = fmt::format("invalid type: {}, expected a string at `{}.{}`", type_text(value), at, name);
      return;
    }
    u.headers.emplace_back(name, value.get<std::string>());
  }
}

template <typename R>
bool Fields::convert(const json& v, R& out, const std::string& at) {
  R value{};
  if constexpr (std::is_same_v<R, Upload>) {
    read_upload(v, value, error_, at);
  } else {
    Fields nested(v, error_, at);
    read_record(nested, value);
  }
  if (!ok()) return false;
  out = std::move(value);
  return true;
}

template <typename R>
Result<R, std::string> decode_record(const json& j) {
  std::string error;
  R value{};
  if constexpr (std::is_same_v<R, Upload>) {
    read_upload(j, value, error, {});
  } else {
    Fields f(j, error);
    read_record(f, value);
  }
  if (!error.empty()) return err(std::move(error));
  return value;
}

}  // namespace

template <>
Result<json, std::string> decode(const json& j) {
  return j;
}
template <>
Result<Tokens, std::string> decode(const json& j) {
  return decode_record<Tokens>(j);
}
template <>
Result<LoginResponse, std::string> decode(const json& j) {
  return decode_record<LoginResponse>(j);
}
template <>
Result<Me, std::string> decode(const json& j) {
  return decode_record<Me>(j);
}
template <>
Result<WorkspaceRef, std::string> decode(const json& j) {
  return decode_record<WorkspaceRef>(j);
}
template <>
Result<Policy, std::string> decode(const json& j) {
  return decode_record<Policy>(j);
}
template <>
Result<RegisterResponse, std::string> decode(const json& j) {
  return decode_record<RegisterResponse>(j);
}
template <>
Result<DeviceRef, std::string> decode(const json& j) {
  return decode_record<DeviceRef>(j);
}
template <>
Result<Project, std::string> decode(const json& j) {
  return decode_record<Project>(j);
}
template <>
Result<ProjectRules, std::string> decode(const json& j) {
  return decode_record<ProjectRules>(j);
}
template <>
Result<Entry, std::string> decode(const json& j) {
  return decode_record<Entry>(j);
}
template <>
Result<OpenEntry, std::string> decode(const json& j) {
  return decode_record<OpenEntry>(j);
}
template <>
Result<Totals, std::string> decode(const json& j) {
  return decode_record<Totals>(j);
}
template <>
Result<SyncResponse, std::string> decode(const json& j) {
  return decode_record<SyncResponse>(j);
}
template <>
Result<SyncInfo, std::string> decode(const json& j) {
  return decode_record<SyncInfo>(j);
}
template <>
Result<Presigned, std::string> decode(const json& j) {
  return decode_record<Presigned>(j);
}
template <>
Result<Upload, std::string> decode(const json& j) {
  return decode_record<Upload>(j);
}

template <>
Result<std::vector<Project>, std::string> decode(const json& j) {
  if (!j.is_array()) return err(fmt::format("invalid type: {}, expected an array", type_text(j)));
  std::vector<Project> projects;
  projects.reserve(j.size());
  std::string error;
  for (size_t i = 0; i < j.size(); ++i) {
    Project p;
    Fields f(j[i], error, fmt::format("[{}]", i));
    read_record(f, p);
    if (!error.empty()) return err(std::move(error));
    projects.push_back(std::move(p));
  }
  return projects;
}

}  // namespace tq
