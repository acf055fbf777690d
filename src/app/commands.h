#pragma once
// The command table between the page and the core, as data: name, arguments, where it
// runs, and the handler. The GTK bridge, tq-sim and the tests all go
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

// Where a command runs: on the calling (main) thread and answered at once, on the worker
// pool, or in the operations lane, one at a time in order, for the commands that wait for
// the operation lock (so they never hold pool threads that other commands need).
enum class Lane { kMain, kPool, kOperation };

struct Command {
  const char* name;
  std::vector<ArgSpec> args;
  Lane lane;
  std::function<CommandResult(App& app, const nlohmann::ordered_json& args)> run;
};

const std::vector<Command>& command_table();
const Command* find_command(const std::string& name);
// Checks the arguments before anything runs; the error text when they do not fit.
std::optional<std::string> check_args(const Command& command, const nlohmann::ordered_json& args);

}  // namespace tq
