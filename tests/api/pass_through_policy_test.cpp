#include <gtest/gtest.h>

#include "api/pass_through_policy.h"

namespace tq {
namespace {

TEST(PassThroughPolicy, AdmitsThePagesRequestsAndNothingElse) {
  struct Case {
    const char* method;
    const char* path;
    bool allowed;
  } cases[] = {
      // what the page sends (ui/src/views)
      {"GET", "/v1/entries/recent?days=7", true},
      {"PATCH", "/v1/entries/e1", true},
      {"DELETE", "/v1/entries/e1", true},
      {"GET", "/v1/projects/mine", true},
      {"GET", "/v1/projects?archived=all", true},
      {"POST", "/v1/projects", true},
      {"POST", "/v1/projects/p1/members", true},
      {"DELETE", "/v1/projects/p1/members/u1", true},
      {"POST", "/v1/projects/p1/archive", true},
      {"POST", "/v1/projects/p1/unarchive", true},
      {"GET", "/v1/users?status=active", true},
      {"GET", "/v1/teams", true},
      {"GET", "/v1/workspace", true},
      {"PATCH", "/v1/entries/e%201", true},  // an id as the page encodes it
      // another method on a path the page uses: the page only reads people, teams and
      // the workspace, and changes projects only through the rows above
      {"POST", "/v1/users", false},
      {"PUT", "/v1/users/u1", false},
      {"DELETE", "/v1/teams", false},
      {"PATCH", "/v1/workspace", false},
      {"DELETE", "/v1/workspace", false},
      {"GET", "/v1/entries/e1", false},
      {"POST", "/v1/entries/recent", false},
      {"DELETE", "/v1/projects/p1", false},
      {"PATCH", "/v1/projects/p1", false},
      {"PUT", "/v1/projects/p1/pin", false},  // pinning is the set_pinned command
      {"GET", "/v1/projects/p1/members", false},
      // ids are one whole segment; queries only on reads
      {"DELETE", "/v1/projects/p1/members/", false},
      {"DELETE", "/v1/projects/p1/members/u1/x", false},
      {"PATCH", "/v1/entries/", false},
      {"POST", "/v1/projects//archive", false},
      {"POST", "/v1/projects/p1/archive?force=1", false},
      {"GET", "/v1/projects/", false},
      // whole segments only
      {"GET", "/v1/projectsX", false},
      {"GET", "/v1/entries-export", false},
      {"GET", "/v1/teamsters/1", false},
      {"GET", "/v1/workspaces", false},
      {"GET", "/v1/Projects", false},
      // resources whose answers carry tokens, or that the page has no business with
      {"POST", "/v1/auth/login", false},
      {"POST", "/v1/auth/refresh", false},
      {"POST", "/v1/auth/logout", false},
      {"POST", "/v1/devices/register", false},
      {"GET", "/v1/me", false},
      {"POST", "/v1/policy/accept", false},
      {"POST", "/v1/screenshots/presign", false},
      {"GET", "/v1/agent/update/linux/x86_64/0.1.0", false},
      {"GET", "/v1", false},
      {"GET", "/v1/", false},
      {"GET", "/v2/projects", false},
      {"GET", "v1/projects", false},
      {"GET", "//v1/projects", false},
      {"GET", "", false},
      // no climbing out of an admitted resource
      {"GET", "/v1/projects/../auth/refresh", false},
      {"GET", "/v1/projects/%2e%2e/auth/refresh", false},
      {"GET", "/v1/projects/%2E./auth/refresh", false},
      {"GET", "/v1/projects/..", false},
      {"GET", "/v1/projects\\..\\auth", false},
      {"GET", "/v1/projects#frag", false},
      {"GET", "/v1/projects/a b", false},
      {"GET", "/v1/projects/\x7f", false},
      {"GET", "/v1/projects/p1\r\nX-Evil: 1", false},
      // methods
      {"HEAD", "/v1/projects", false},
      {"OPTIONS", "/v1/projects", false},
      {"get", "/v1/projects", false},
      {"", "/v1/projects", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pass_through_allowed(c.method, c.path), c.allowed) << c.method << " " << c.path;
  // An embedded NUL is seen, not cut off.
  EXPECT_FALSE(pass_through_allowed("GET", std::string_view("/v1/projects/\0x", 15)));
}

}  // namespace
}  // namespace tq
