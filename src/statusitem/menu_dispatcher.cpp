#include "statusitem/menu_dispatcher.h"

#include <array>
#include <utility>

namespace tq {
namespace {

using Op = menu_action::Operation::Kind;

constexpr std::array<std::pair<std::string_view, Op>, 5> kOperations{{
    {"stop", Op::kStop},
    {"recovery_resume", Op::kResumeRecovered},
    {"recovery_stop", Op::kStopRecovered},
    {"sign_out", Op::kSignOut},
    {"install_update", Op::kInstallUpdate},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kViews{{
    {"sign_in", "login"},
    {"open_main", "home"},
    {"add_time", "add-time"},
    {"edit_time", "edit-time"},
    {"manage_projects", "projects"},
    {"new_project", "projects/new"},
    {"idle_review", "idle"},
    {"open_settings", "settings"},
}};

constexpr std::string_view kNotificationTitle = "Tessaro Dorvik";

}  // namespace

MenuAction menu_action_for(std::string_view id) {
  using namespace menu_action;
  if (id.starts_with("start:")) return Operation{Op::kStart, std::string(id.substr(6))};
  if (id.starts_with("switch:")) return Operation{Op::kSwitch, std::string(id.substr(7))};
  for (const auto& [name, kind] : kOperations) {
    if (id == name) return Operation{kind, ""};
  }
  for (const auto& [name, view] : kViews) {
    if (id == name) return OpenView{std::string(view)};
  }
  if (id == "fix_permission") return FixPermission{};
  if (id == "quit") return Quit{};
  if (id == "open_dashboard") return OpenDashboard{"/app"};
  if (id == "invite_user") return OpenDashboard{"/app/invites"};
  return None{};
}

void MenuDispatcher::dispatch(std::string_view id) {
  using namespace menu_action;
  const MenuAction action = menu_action_for(id);
  if (const auto* op = std::get_if<Operation>(&action)) {
    auto job = [&actions = actions_, &notifier = notifier_, op = *op] {
      if (auto error = actions.run_operation(op)) notifier.notify(std::string(kNotificationTitle), *error);
    };
    // Sign-out interrupts what holds the operation lock rather than queueing behind it.
    if (op->kind == Operation::Kind::kInstallUpdate || op->kind == Operation::Kind::kSignOut)
      actions_.run_in_background(std::move(job));
    else actions_.run_operation_in_background(std::move(job));
  } else if (std::holds_alternative<FixPermission>(action)) {
    actions_.run_in_background([&actions = actions_] { actions.request_screen_permission(); });
  } else if (std::holds_alternative<Quit>(action)) {
    actions_.quit();
  } else if (const auto* v = std::get_if<OpenView>(&action)) {
    actions_.open_main_window(v->view);
  } else if (const auto* d = std::get_if<OpenDashboard>(&action)) {
    actions_.open_dashboard_page(d->path);
  }
}

}  // namespace tq
