#include "app/window_messages.h"

#include <initializer_list>
#include <string_view>

namespace tq::from_windows {
namespace {

using ojson = nlohmann::ordered_json;

// Fields are looked up with find() and read only after their type was checked: value()
// and get() throw on a key of another type.
const ojson* field(const ojson& m, const char* key) {
  const auto it = m.find(key);
  return it == m.end() ? nullptr : &*it;
}

std::optional<std::string> string_field(const ojson& m, const char* key) {
  const ojson* f = field(m, key);
  if (f == nullptr || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

std::optional<int64_t> integer_field(const ojson& m, const char* key) {
  const ojson* f = field(m, key);
  if (f == nullptr || !f->is_number_integer()) return std::nullopt;
  return f->get<int64_t>();
}

bool one_of(const std::string& s, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (s == n) return true;
  return false;
}

Err<std::string> bad(std::string_view kind, std::string_view what) {
  return err(std::string(kind) + " " + std::string(what));
}

}  // namespace

Result<Message, std::string> read_message(const ojson& m) {
  if (!m.is_object()) return err(std::string("not an object"));
  const auto t = string_field(m, "t");
  if (!t) return err(std::string("no kind"));
  const std::string& kind = *t;

  if (kind == "command") {
    const auto id = integer_field(m, "id");
    const auto name = string_field(m, "name");
    if (!id) return bad(kind, "without an integer id");
    if (!name) return bad(kind, "without a name");
    const ojson* args = field(m, "args");
    if (args != nullptr && !args->is_object()) return bad(kind, "whose args are not an object");
    return Message{Command{*id, *name, args != nullptr ? *args : ojson::object()}};
  }
  if (kind == "shown") {
    const auto window = string_field(m, "window");
    if (!window || !one_of(*window, {"main", "popover", "dialog"})) return bad(kind, "of no known window");
    return Message{Shown{*window}};
  }
  if (kind == "closed") {
    const auto window = string_field(m, "window");
    const auto id = integer_field(m, "id");
    if (!window || !one_of(*window, {"main", "popover"})) return bad(kind, "of no known window");
    if (!id) return bad(kind, "without an integer id");
    bool focus_lost = false;
    if (const ojson* f = field(m, "focus_lost")) {
      if (!f->is_boolean()) return bad(kind, "whose focus_lost is not a boolean");
      focus_lost = f->get<bool>();
    }
    return Message{Closed{*window, *id, focus_lost}};
  }
  if (kind == "dialog_answer") {
    const auto id = integer_field(m, "id");
    const ojson* button = field(m, "button");
    if (!id) return bad(kind, "without an integer id");
    if (button == nullptr || !(button->is_string() || button->is_null()))
      return bad(kind, "whose button is not a string or null");
    return Message{DialogAnswer{*id, button->is_string() ? std::optional(button->get<std::string>()) : std::nullopt}};
  }
  if (kind == "open_url") {
    const auto url = string_field(m, "url");
    if (!url) return bad(kind, "without a url");
    return Message{OpenUrl{*url}};
  }
  if (kind == "log") {
    const auto level = string_field(m, "level");
    const auto text = string_field(m, "text");
    if (!level || !one_of(*level, {"info", "warn", "error"})) return bad(kind, "of no known level");
    if (!text) return bad(kind, "without a text");
    const log::Level l = *level == "error" ? log::Level::kError : *level == "warn" ? log::Level::kWarn : log::Level::kInfo;
    return Message{Log{l, *text}};
  }
  if (kind == "pong") {
    const auto n = integer_field(m, "n");
    if (!n) return bad(kind, "without an integer n");
    return Message{Pong{*n}};
  }
  return err(std::string("unknown kind"));
}

}  // namespace tq::from_windows
