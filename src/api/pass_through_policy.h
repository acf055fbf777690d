#pragma once
// Which requests the page may send through the agent (the api_call command). The page
// manages entries and projects and reads the people and teams it assigns to them;
// nothing else is reachable, least of all the sign-in, renewal and device endpoints,
// whose answers carry tokens.

#include <string_view>

namespace tq {

// GET, POST, PUT, PATCH or DELETE to a path under one of /v1/entries, /v1/projects,
// /v1/users, /v1/teams or /v1/workspace: the resource itself, anything below it, or it
// with a query ("/v1/projects?archived=all"); "/v1/projectsX" is another resource. Never
// a path with "..", a percent-encoded dot, a backslash, a "#", a space or a control
// character.
bool pass_through_allowed(std::string_view method, std::string_view path);

}  // namespace tq
