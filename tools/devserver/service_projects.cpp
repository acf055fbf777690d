// Projects with their rules, pins and members; users, teams and the workspace.

#include <algorithm>

#include "body_fields.h"
#include "dev_service.h"

namespace tq::dev {

namespace {
bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
bool is_staff(const User& u) { return u.role == "admin" || u.role == "manager"; }
}  // namespace

ojson DevService::project_json(const Project& p, const User* viewer) const {
  ojson j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["client"] = p.client ? ojson(*p.client) : ojson(nullptr);
  j["team_id"] = p.team_id ? ojson(*p.team_id) : ojson(nullptr);
  j["archived"] = p.archived;
  j["member_ids"] = p.member_ids;
  if (viewer) j["pinned"] = viewer->pins.contains(p.id);
  const ProjectSettings& s = p.settings;
  j["settings"] = {{"screenshots_enabled", s.screenshots_enabled},
                   {"screenshot_blur", s.screenshot_blur},
                   {"idle_prompt_minutes", s.idle_prompt_minutes},
                   {"screenshot_delete_window_minutes", s.screenshot_delete_window_minutes},
                   {"manual_time_allowed", s.manual_time_allowed},
                   {"manual_time_requires_approval", s.manual_time_requires_approval},
                   {"managers_can_manage_projects", s.managers_can_manage_projects}};
  return j;
}

bool DevService::manages_team(const User& u, const std::string& team_id) const {
  auto t = w_.teams.find(team_id);
  return t != w_.teams.end() && contains(t->second.manager_ids, u.id);
}

bool DevService::can_manage(const User& u, const Project& p) const {
  if (u.role == "admin") return true;
  return u.role == "manager" && w_.managers_can_manage_projects &&
         p.settings.managers_can_manage_projects && p.team_id && manages_team(u, *p.team_id);
}

Project& DevService::member_project_locked(Ctx& c, const std::string& id) {
  auto it = w_.projects.find(id);
  if (it == w_.projects.end()) refuse(404, "not_found", "No such project.");
  if (!contains(it->second.member_ids, c.user->id)) {
    refuse(403, "not_member", "You are not a member of this project.");
  }
  return it->second;
}

Reply DevService::projects_mine(Ctx& c) {
  ojson list = ojson::array();
  for (const auto& [id, p] : w_.projects) {
    if (!p.archived && contains(p.member_ids, c.user->id)) {
      list.push_back(project_json(p, c.user));
    }
  }
  return Reply::ok(std::move(list));
}

Reply DevService::projects_all(Ctx& c) {
  if (!is_staff(*c.user)) return Reply::error(403, "forbidden", "Not allowed.");
  auto q = c.call.query.find("archived");
  const std::string archived = q == c.call.query.end() ? "false" : q->second;
  if (archived != "all" && archived != "true" && archived != "false") {
    return Reply::error(422, "invalid_request", "\"archived\" must be all, true or false.");
  }
  ojson list = ojson::array();
  for (const auto& [id, p] : w_.projects) {
    if (archived == "all" || (archived == "true") == p.archived) {
      list.push_back(project_json(p, c.user));
    }
  }
  return Reply::ok(std::move(list));
}

Reply DevService::project_create(Ctx& c) {
  std::string name = req_string(c.body, "name");
  auto client = opt_string(c.body, "client");
  auto team = opt_string(c.body, "team_id");
  if (client && client->empty()) client.reset();
  if (team && team->empty()) team.reset();
  if (name.empty() || name.size() > 200) {
    return Reply::error(422, "invalid_name", "A project needs a name of at most 200 characters.");
  }
  if (client && client->size() > 200) {
    return Reply::error(422, "invalid_client", "The client name is too long.");
  }
  if (team && !w_.teams.contains(*team)) {
    return Reply::error(422, "unknown_team", "No such team.");
  }
  const User& u = *c.user;
  const bool allowed =
      u.role == "admin" ||
      (u.role == "manager" && w_.managers_can_manage_projects && team && manages_team(u, *team));
  if (!allowed) return Reply::error(403, "forbidden", "You can't create projects here.");

  Project p;
  p.id = new_id("prj");
  p.name = std::move(name);
  p.client = std::move(client);
  p.team_id = std::move(team);
  p.settings.managers_can_manage_projects = w_.managers_can_manage_projects;
  const std::string id = p.id;
  w_.projects[id] = std::move(p);
  return Reply::created(project_json(w_.projects[id], c.user));
}

Reply DevService::pin_put(Ctx& c) {
  Project& p = member_project_locked(c, c.params[0]);
  c.user->pins.insert(p.id);
  return Reply::ok(ojson{{"project_id", p.id}, {"pinned", true}});
}

Reply DevService::pin_delete(Ctx& c) {
  Project& p = member_project_locked(c, c.params[0]);
  c.user->pins.erase(p.id);
  return Reply::ok(ojson{{"project_id", p.id}, {"pinned", false}});
}

namespace {
Project& managed_project(std::map<std::string, Project>& projects, const std::string& id) {
  auto it = projects.find(id);
  if (it == projects.end()) refuse(404, "not_found", "No such project.");
  return it->second;
}
}  // namespace

Reply DevService::member_add(Ctx& c) {
  Project& p = managed_project(w_.projects, c.params[0]);
  if (!can_manage(*c.user, p)) return Reply::error(403, "forbidden", "Not allowed.");
  const std::string user_id = req_string(c.body, "user_id");
  auto u = w_.users.find(user_id);
  if (u == w_.users.end() || u->second.status != "active") {
    return Reply::error(422, "unknown_user", "No such active user.");
  }
  if (p.archived) return Reply::error(409, "project_archived", "This project is archived.");
  if (!contains(p.member_ids, user_id)) p.member_ids.push_back(user_id);
  return Reply::ok(project_json(p, c.user));
}

Reply DevService::member_remove(Ctx& c) {
  Project& p = managed_project(w_.projects, c.params[0]);
  if (!can_manage(*c.user, p)) return Reply::error(403, "forbidden", "Not allowed.");
  const std::string& user_id = c.params[1];
  if (!contains(p.member_ids, user_id)) {
    return Reply::error(404, "not_found", "That person is not a member of this project.");
  }
  std::erase(p.member_ids, user_id);
  close_project_entries_locked(p.id, user_id, "removed_from_project", c.now);
  return Reply::ok(project_json(p, c.user));
}

Reply DevService::project_archive(Ctx& c) {
  Project& p = managed_project(w_.projects, c.params[0]);
  if (!can_manage(*c.user, p)) return Reply::error(403, "forbidden", "Not allowed.");
  p.archived = true;
  close_project_entries_locked(p.id, std::nullopt, "project_archived", c.now);
  return Reply::ok(project_json(p, c.user));
}

Reply DevService::project_unarchive(Ctx& c) {
  Project& p = managed_project(w_.projects, c.params[0]);
  if (!can_manage(*c.user, p)) return Reply::error(403, "forbidden", "Not allowed.");
  p.archived = false;
  return Reply::ok(project_json(p, c.user));
}

Reply DevService::users_list(Ctx& c) {
  if (!is_staff(*c.user)) return Reply::error(403, "forbidden", "Not allowed.");
  auto q = c.call.query.find("status");
  const std::string status = q == c.call.query.end() ? "all" : q->second;
  ojson list = ojson::array();
  for (const auto& [id, u] : w_.users) {
    if (status != "all" && u.status != status) continue;
    list.push_back({{"id", u.id},
                    {"name", u.name},
                    {"email", u.email},
                    {"role", u.role},
                    {"status", u.status}});
  }
  return Reply::ok(std::move(list));
}

// Admins see every team, managers the teams they manage, members the teams they are in.
Reply DevService::teams_list(Ctx& c) {
  const User& u = *c.user;
  ojson list = ojson::array();
  for (const auto& [id, t] : w_.teams) {
    const bool shown = u.role == "admin" ||
                       (u.role == "manager" ? contains(t.manager_ids, u.id)
                                            : contains(t.member_ids, u.id));
    if (!shown) continue;
    list.push_back({{"id", t.id},
                    {"name", t.name},
                    {"manager_ids", t.manager_ids},
                    {"member_ids", t.member_ids}});
  }
  return Reply::ok(std::move(list));
}

Reply DevService::workspace_get(Ctx&) {
  return Reply::ok(
      ojson{{"id", w_.workspace_id},
            {"name", w_.workspace_name},
            {"settings", {{"managers_can_manage_projects", w_.managers_can_manage_projects}}}});
}

}  // namespace tq::dev
