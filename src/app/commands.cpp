#include "app/commands.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/display_text.h"
#include "state/snapshot.h"

namespace tq {
namespace {

using json = nlohmann::ordered_json;

CommandResult done(const OpStatus& status) {
  if (!status) return err(display_text(status.error()));
  return json(nullptr);
}

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::kString: return "a string";
    case ArgType::kBool: return "a boolean";
    case ArgType::kObject: return "an object";
    case ArgType::kAnyOrNull: return "a JSON value";
  }
  return "a value";
}

std::vector<Command> build_table() {
  using enum Lane;
  return {
      {"get_snapshot", {}, kMain,
       [](App& app, const json&) -> CommandResult { return to_json(app.tracker().snapshot()); }},
      {"login", {{"email", ArgType::kString}, {"password", ArgType::kString}}, kOperation,
       [](App& app, const json& a) { return done(app.tracker().sign_in(a["email"], a["password"])); }},
      {"accept_policy", {}, kOperation, [](App& app, const json&) { return done(app.tracker().accept_policy()); }},
      {"start_timer", {{"projectId", ArgType::kString}}, kOperation,
       [](App& app, const json& a) { return done(app.tracker().start_timer(a["projectId"])); }},
      {"stop_timer", {}, kOperation, [](App& app, const json&) { return done(app.tracker().stop_timer()); }},
      {"switch_project", {{"projectId", ArgType::kString}}, kOperation,
       [](App& app, const json& a) { return done(app.tracker().switch_project(a["projectId"])); }},
      {"resume_recovered", {}, kOperation,
       [](App& app, const json&) { return done(app.tracker().resume_recovered()); }},
      {"stop_recovered", {}, kOperation,
       [](App& app, const json&) { return done(app.tracker().stop_recovered()); }},
      {"set_pinned", {{"projectId", ArgType::kString}, {"pinned", ArgType::kBool}}, kPool,
       [](App& app, const json& a) {
         return done(app.tracker().set_pinned(a["projectId"], a["pinned"].get<bool>()));
       }},
      {"refresh", {}, kPool, [](App& app, const json&) { return done(app.tracker().refresh_data()); }},
      // Not on the operations lane: it interrupts what holds the operation lock rather
      // than queueing behind it.
      {"sign_out", {}, kPool,
       [](App& app, const json&) -> CommandResult {
         app.tracker().sign_out();
         return json(nullptr);
       }},
      {"dismiss_notice", {}, kMain,
       [](App& app, const json&) -> CommandResult {
         app.tracker().dismiss_notice();
         return json(nullptr);
       }},
      {"open_window", {{"view", ArgType::kString}}, kMain,
       [](App& app, const json& a) -> CommandResult {
         app.open_main_window(a["view"]);
         return json(nullptr);
       }},
      {"open_dashboard_page", {{"path", ArgType::kString}}, kMain,
       [](App& app, const json& a) -> CommandResult {
         app.open_dashboard_page(a["path"]);
         return json(nullptr);
       }},
      // The settings file is written off the main thread.
      {"set_preference", {{"key", ArgType::kString}, {"value", ArgType::kBool}}, kPool,
       [](App& app, const json& a) {
         return done(app.tracker().set_preference(a["key"].get<std::string>(), a["value"].get<bool>()));
       }},
      {"install_update", {}, kPool, [](App& app, const json&) { return done(app.install_update()); }},
      {"close_popover", {}, kMain,
       [](App& app, const json&) -> CommandResult {
         app.close_popover();
         return json(nullptr);
       }},
      {"resolve_idle", {{"discard", ArgType::kBool}}, kPool,
       [](App& app, const json& a) { return done(app.tracker().resolve_idle(a["discard"].get<bool>())); }},
      {"delete_last_screenshot", {}, kPool,
       [](App& app, const json&) { return done(app.delete_last_screenshot()); }},
      {"fix_permission", {}, kMain,
       [](App& app, const json&) -> CommandResult {
         app.fix_permission();
         return json(nullptr);
       }},
      {"add_manual_time", {{"body", ArgType::kObject}}, kPool,
       [](App& app, const json& a) -> CommandResult {
         auto r = app.tracker().add_manual_time(a["body"]);
         if (!r) return err(display_text(r.error()));
         return json(r.value());
       }},
      {"api_call", {{"method", ArgType::kString}, {"path", ArgType::kString}, {"body", ArgType::kAnyOrNull}}, kPool,
       [](App& app, const json& a) -> CommandResult {
         std::optional<nlohmann::json> body;
         if (a.contains("body") && !a["body"].is_null()) body = nlohmann::json::parse(a["body"].dump());
         auto r = app.tracker().pass_through(a["method"], a["path"], body);
         if (!r) return err(display_text(r.error()));
         return json::parse(r.value().dump());
       }},
      {"quit_app", {}, kMain,
       [](App& app, const json&) -> CommandResult {
         app.quit();
         return json(nullptr);
       }},
  };
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

const Command* find_command(const std::string& name) {
  for (const Command& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

std::optional<std::string> check_args(const Command& command, const nlohmann::ordered_json& args) {
  if (!command.args.empty() && !args.is_object())
    return fmt::format("invalid args for command `{}`: expected an object", command.name);
  for (const ArgSpec& arg : command.args) {
    const bool present = args.is_object() && args.contains(arg.name);
    if (arg.type == ArgType::kAnyOrNull) continue;  // missing means null
    if (!present)
      return fmt::format("invalid args `{}` for command `{}`: missing required key {}", arg.name,
                         command.name, arg.name);
    const json& v = args[arg.name];
    const bool fits = (arg.type == ArgType::kString && v.is_string()) ||
                      (arg.type == ArgType::kBool && v.is_boolean()) ||
                      (arg.type == ArgType::kObject && v.is_object());
    if (!fits)
      return fmt::format("invalid args `{}` for command `{}`: invalid type: expected {}", arg.name,
                         command.name, type_name(arg.type));
  }
  return std::nullopt;
}

}  // namespace tq
