// The demo workspace every start (and every control reset) begins with.

#include "dev_service.h"

namespace tq::dev {

namespace {

constexpr const char* kPolicyText =
    "# How tracking works\n"
    "While **your timer runs**, the agent records:\n"
    "- keyboard and mouse activity counts (never what you type)\n"
    "- the application in front, once a minute\n"
    "- one screenshot in every ten minutes, blurred on some projects\n"
    "\n"
    "Nothing is recorded while the timer is stopped.\n"
    "## Your rights\n"
    "You can delete the latest screenshot for a few minutes after it was taken, and\n"
    "you decide whether idle time counts.\n";

Project project(std::string id, std::string name, std::optional<std::string> client,
                std::optional<std::string> team, std::vector<std::string> members) {
  Project p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.client = std::move(client);
  p.team_id = std::move(team);
  p.member_ids = std::move(members);
  return p;
}

}  // namespace

void DevService::seed_locked() {
  // Ids keep counting across a reset, so an id a client still holds never names a new
  // record.
  const uint64_t next_id = w_.next_id;
  w_ = World{};
  w_.next_id = next_id;
  w_.workspace_name = config_.workspace_name;
  w_.policy = Policy{"2024-05-01", kPolicyText};

  auto add_user = [&](std::string id, std::string email, std::string name, std::string role,
                      std::string password) {
    User u;
    u.id = id;
    u.email = std::move(email);
    u.name = std::move(name);
    u.role = std::move(role);
    u.password = std::move(password);
    w_.users[id] = std::move(u);
  };
  add_user("usr_admin", kAdminEmail, "Ada Admin", "admin", config_.admin_password);
  add_user("usr_manager", kManagerEmail, "Max Manager", "manager", config_.manager_password);
  add_user("usr_member", kMemberEmail, "Mia Member", "member", config_.member_password);
  // A former colleague: still listed on a project, no longer active, cannot sign in.
  add_user("usr_former", "former@dorvik.test", "Olaf Former", "member", "");
  w_.users["usr_former"].status = "inactive";

  w_.teams["team_design"] = Team{"team_design", "Design", {"usr_manager"}, {"usr_member"}};
  w_.teams["team_ops"] = Team{"team_ops", "Operations", {}, {}};

  // Project ids count up, so listings keep this order.
  Project website = project(new_id("prj"), "Website Redesign", "Acme Corp", "team_design",
                            {"usr_admin", "usr_manager", "usr_member", "usr_former"});
  Project mobile = project(new_id("prj"), "Mobile App", "Globex", "team_design",
                           {"usr_manager", "usr_member"});
  mobile.settings.manual_time_requires_approval = true;
  Project support = project(new_id("prj"), "Customer Support", std::nullopt, "team_ops",
                            {"usr_admin", "usr_member"});
  support.settings.screenshot_blur = true;
  Project internal = project(new_id("prj"), "Internal Tools", std::nullopt, std::nullopt,
                             {"usr_admin", "usr_manager", "usr_member"});
  internal.settings.screenshots_enabled = false;
  internal.settings.manual_time_allowed = false;
  internal.settings.idle_prompt_minutes = 10;
  Project legacy = project(new_id("prj"), "Legacy Migration", "Initech", "team_design",
                           {"usr_member"});
  legacy.archived = true;
  for (Project* p : {&website, &mobile, &support, &internal, &legacy}) {
    const std::string id = p->id;
    w_.projects.emplace(id, std::move(*p));
  }
}

}  // namespace tq::dev
