#pragma once
#include <string>
#include <string_view>

namespace tq {

// `text` as one line of the log: a backslash doubled, line breaks, tabs and the other
// control bytes written as \n, \r, \t and \xNN, so text from outside the agent can
// neither start a record of its own nor pass for an escape.
std::string one_line(std::string_view text);

}  // namespace tq
