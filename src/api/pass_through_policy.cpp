#include "api/pass_through_policy.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace tq {
namespace {

// The resources the page's views call (ui/src/views).
constexpr std::string_view kResources[] = {"/v1/entries", "/v1/projects", "/v1/users", "/v1/teams",
                                           "/v1/workspace"};
constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

bool under(std::string_view path, std::string_view resource) {
  if (!path.starts_with(resource)) return false;
  const std::string_view rest = path.substr(resource.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?';
}

bool has_encoded_dot(std::string_view path) {
  for (size_t i = 0; i + 2 < path.size(); ++i)
    if (path[i] == '%' && path[i + 1] == '2' && std::tolower(static_cast<unsigned char>(path[i + 2])) == 'e')
      return true;
  return false;
}

}  // namespace

bool pass_through_allowed(std::string_view method, std::string_view path) {
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) return false;
  if (path.find("..") != std::string_view::npos || has_encoded_dot(path)) return false;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '#' || c <= 0x20 || c == 0x7f) return false;
  }
  return std::any_of(std::begin(kResources), std::end(kResources),
                     [&](std::string_view r) { return under(path, r); });
}

}  // namespace tq
