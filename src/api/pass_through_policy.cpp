#include "api/pass_through_policy.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace tq {
namespace {

struct Allowed {
  std::string_view method;
  std::string_view path;
};

// The requests of the page's views, and no more: a new one in the page is added here.
constexpr Allowed kAllowed[] = {
    {"GET", "/v1/entries/recent"},                     // edit time: the last days' entries
    {"PATCH", "/v1/entries/{id}"},                     // edit time: change an entry
    {"DELETE", "/v1/entries/{id}"},                    // edit time: delete an entry
    {"GET", "/v1/projects/mine"},                      // add time: the member's projects
    {"GET", "/v1/projects"},                           // projects: all of them
    {"POST", "/v1/projects"},                          // projects: create one
    {"POST", "/v1/projects/{id}/members"},             // projects: add a member
    {"DELETE", "/v1/projects/{id}/members/{id}"},      // projects: remove a member
    {"POST", "/v1/projects/{id}/archive"},             // projects: archive
    {"POST", "/v1/projects/{id}/unarchive"},           // projects: restore
    {"GET", "/v1/users"},                              // projects: the people to add
    {"GET", "/v1/teams"},                              // projects: the teams
    {"GET", "/v1/workspace"},                          // projects: the workspace's settings
};

bool has_encoded_dot(std::string_view path) {
  for (size_t i = 0; i + 2 < path.size(); ++i)
    if (path[i] == '%' && path[i + 1] == '2' && std::tolower(static_cast<unsigned char>(path[i + 2])) == 'e')
      return true;
  return false;
}

// The next segment of `path` after its leading '/', consumed; nothing when none starts here.
bool next_segment(std::string_view& path, std::string_view& segment) {
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  const size_t end = path.find('/');
  segment = path.substr(0, end);
  path.remove_prefix(end == std::string_view::npos ? path.size() : end);
  return true;
}

bool matches(std::string_view pattern, std::string_view path) {
  std::string_view want, got;
  while (next_segment(pattern, want)) {
    if (!next_segment(path, got)) return false;
    if (want == "{id}" ? got.empty() : got != want) return false;
  }
  return path.empty();
}

}  // namespace

bool pass_through_allowed(std::string_view method, std::string_view path) {
  if (path.find("..") != std::string_view::npos || has_encoded_dot(path)) return false;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '#' || c <= 0x20 || c == 0x7f) return false;
  }
  const size_t query = path.find('?');
  const std::string_view resource = path.substr(0, query);
  return std::any_of(std::begin(kAllowed), std::end(kAllowed), [&](const Allowed& a) {
    return a.method == method && (query == std::string_view::npos || method == "GET") && matches(a.path, resource);
  });
}

}  // namespace tq
