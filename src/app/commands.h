#pragma once
// The command table between the page and the core, as data: name, arguments, whether it
// runs on the worker pool, and the handler. The GTK bridge, tq-sim and the tests all go
// through it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tq {

class App;
using CommandResult = Result<nlohmann::ordered_json, std::string>;

enum class ArgType { kString, kBool, kObject, kAnyOrNull };

struct ArgSpec {
  const char* name;
  ArgType type;
};

struct Command {
  const char* name;
  std::vector<ArgSpec> args;
  bool async;  // runs on the worker pool; otherwise on the main thread
  std::function<CommandResult(App& app, const nlohmann::ordered_json& args)> run;
};

const std::vector<Command>& command_table();
const Command* find_command(const std::string& name);
// Checks the arguments before anything runs; the error text when they do not fit.
std::optional<std::string> check_args(const Command& command, const nlohmann::ordered_json& args);

}  // namespace tq
