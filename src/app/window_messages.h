#pragma once
// The messages the window process sends the core, read into types. The process is trusted
// with nothing: each kind's fields must be there with their types, or the message is
// refused whole (and the process with it), before any of it is used.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/log.h"
#include "util/result.h"

namespace tq::from_windows {

// A page's command: {id, name, args (an object; may be left out)}.
struct Command {
  int64_t id = 0;
  std::string name;
  nlohmann::ordered_json args;
};
// A window asked for is on the screen: {window: "main" | "popover" | "dialog"}.
struct Shown {
  std::string window;
};
// {window: "main" | "popover", id (the seq of the request that showed it), focus_lost
// (boolean; may be left out)}.
struct Closed {
  std::string window;
  int64_t id = 0;
  bool focus_lost = false;
};
// {id, button: a string or null}.
struct DialogAnswer {
  int64_t id = 0;
  std::optional<std::string> button;
};
// {url}: a link the page hands to the browser.
struct OpenUrl {
  std::string url;
};
// {level: "info" | "warn" | "error", text}.
struct Log {
  log::Level level = log::Level::kInfo;
  std::string text;
};
// The answer to the core's heartbeat: {n} of the ping.
struct Pong {
  int64_t n = 0;
};

using Message = std::variant<Command, Shown, Closed, DialogAnswer, OpenUrl, Log, Pong>;

// The message, or why it is refused (a short text for the log).
Result<Message, std::string> read_message(const nlohmann::ordered_json& message);

}  // namespace tq::from_windows
