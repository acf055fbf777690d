#pragma once
// Which requests the page may send through the agent (the api_call command): exactly the
// ones its views make (ui/src/views), each a method and a path; nothing else is
// reachable, least of all the sign-in, renewal and device endpoints, whose answers carry
// tokens, or a write where the page only reads.

#include <string_view>

namespace tq {

// True for a method and path of the table in pass_through_policy.cpp: the method exactly,
// the path segment by segment, where "{id}" stands for one non-empty segment. Reads may
// carry a query ("/v1/projects?archived=all"); writes may not. Never a path with "..", a
// percent-encoded dot, a backslash, a "#", a space or a control character.
bool pass_through_allowed(std::string_view method, std::string_view path);

}  // namespace tq
