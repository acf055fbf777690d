#include "backend/linux/page_policy.h"

#include <algorithm>
#include <cctype>

#include "app/channel_frame.h"
#include "util/json_depth.h"

namespace tq::page {
namespace {

std::string quoted(std::string_view text) {
  // Replacing invalid UTF-8 keeps a damaged text from failing the whole script.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::string page_url(std::string_view view) {
  static constexpr std::string_view kFragmentSafe = "-._~!$&'()*+,;=:@/?";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = std::string(kOrigin) + "/index.html#";
  for (unsigned char c : view) {
    if (std::isalnum(c) || kFragmentSafe.find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

bool is_app_url(std::string_view url) {
  const std::string prefix = std::string(kOrigin) + "/";
  return url.substr(0, prefix.size()) == prefix;
}

bool is_external_link(std::string_view url) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (starts_with_ci(url, scheme)) return true;
  }
  return false;
}

std::optional<std::string> link_for_browser(std::string_view url) {
  if (!is_external_link(url)) return std::nullopt;
  if (starts_with_ci(url, "http:") || starts_with_ci(url, "https:")) return std::string(url);
  const std::string_view address = url.substr(0, url.find_first_of("?#"));
  if (address.size() == address.find(':') + 1) return std::nullopt;
  return std::string(address);
}

NavigationVerdict decide(const Navigation& nav) {
  const bool modified_click = nav.control || nav.shift;
  if (nav.link_click && is_external_link(nav.url)) {
    const bool plain_primary = nav.button == 1 && !nav.alt && !nav.super;
    if (modified_click || (nav.new_window && plain_primary)) return NavigationVerdict::kOpenInBrowser;
  }
  if (!nav.new_window && is_app_url(nav.url)) return NavigationVerdict::kLoad;
  return NavigationVerdict::kRefuse;
}

Result<CommandMessage, std::string> parse_command_message(std::string_view json_text) {
  // The command travels on inside a channel message, one level deeper.
  bool too_deep = false;
  const auto message = parse_json_within_depth<nlohmann::ordered_json>(json_text, kMaxMessageDepth - 1, &too_deep);
  if (too_deep) return err(std::string("Malformed command: nested too deeply"));
  if (!message.is_object()) return err(std::string("Malformed command: not an object"));
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return err(std::string("Malformed command: no command name"));
  }
  CommandMessage out{cmd->get<std::string>(), nlohmann::ordered_json::object()};
  const auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return err(std::string("Malformed command: arguments are not an object"));
    out.args = *args;
  }
  return out;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  return "window.__tq_event&&window.__tq_event(" + quoted(name) + ",JSON.parse(" +
         quoted(payload_json) + "));";
}

std::string set_view_script(std::string_view view) {
  return "location.hash=" + quoted(view) + ";";
}

}  // namespace tq::page
