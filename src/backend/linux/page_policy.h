#pragma once
// What the shell allows its pages: the origin they are served from, the content security
// policy, which navigations load, which links go to the browser, and the text forms of the
// bridge (command messages in, event scripts out). Free of GTK so it can be tested alone.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tq::page {

inline constexpr std::string_view kScheme = "tq";
// Every page URL starts with this; nothing else may use the bridge.
inline constexpr std::string_view kOrigin = "tq://app";

// Scripts, frames and everything else only from the app itself; connections only to the
// app's own scheme; images also from data URLs; styles also inline.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; frame-src 'self'; connect-src tq:; "
    "img-src 'self' data:; style-src 'self' 'unsafe-inline'";

// "tq://app/index.html#" + the view, with characters that do not belong in a fragment
// percent-encoded.
std::string page_url(std::string_view view);

// True for URLs served by the shell ("tq://app/..."), false for everything else, including
// look-alikes such as "tq://app.example/" or "tq://app@host/".
bool is_app_url(std::string_view url);

// http, https, mailto and tel: the links handed to the default handler.
bool is_external_link(std::string_view url);

// What of an external link goes to the default handler: http and https links whole,
// mailto and tel links with the address only (a query such as "?attach=FILE" or "?body="
// could make the mail program attach a file or fill a message unseen); nothing for any
// other link or a mailto/tel link without an address.
std::optional<std::string> link_for_browser(std::string_view url);

struct Navigation {
  std::string url;
  bool new_window = false;  // the page asked for a new window (target=_blank, window.open)
  bool link_click = false;  // started by a click on a link
  int button = 0;           // 1 primary, 2 middle, 3 secondary, 0 none
  bool control = false;
  bool shift = false;
  bool alt = false;    // the Option key of the original design
  bool super = false;  // the Command key of the original design
};

enum class NavigationVerdict { kLoad, kOpenInBrowser, kRefuse };

// Our own pages load; a primary click (without Alt or Super) on a new-window link, or any
// link click with Control or Shift, to an http/https/mailto/tel address opens in the
// browser; every other navigation is refused.
NavigationVerdict decide(const Navigation& nav);

struct CommandMessage {
  std::string name;
  nlohmann::ordered_json args;  // always an object, keys in the page's order
};

// Reads the page's `{cmd: NAME, args: {...}}` (args may be left out); an error text for
// anything else, also for a message nested deeper than the channel takes.
Result<CommandMessage, std::string> parse_command_message(std::string_view json_text);

// The script that hands an event to a page: `window.__tq_event(NAME, PAYLOAD)`, the payload
// passed as JSON text and parsed in the page, so no payload can turn into code.
std::string event_script(std::string_view name, std::string_view payload_json);

// The script that re-points a page at a view by assigning the location fragment.
std::string set_view_script(std::string_view view);

}  // namespace tq::page
