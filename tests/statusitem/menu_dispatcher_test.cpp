#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "backend/fake/fake_notifier.h"
#include "statusitem/menu_dispatcher.h"

namespace tq {
namespace {

using namespace menu_action;
using Kind = Operation::Kind;

TEST(MenuActionTest, EveryIdMapsToItsAction) {
  const std::vector<std::pair<std::string, MenuAction>> cases = {
      {"start:p1", Operation{Kind::kStart, "p1"}},
      {"start:with:colon", Operation{Kind::kStart, "with:colon"}},
      {"switch:p2", Operation{Kind::kSwitch, "p2"}},
      {"stop", Operation{Kind::kStop, ""}},
      {"recovery_resume", Operation{Kind::kResumeRecovered, ""}},
      {"recovery_stop", Operation{Kind::kStopRecovered, ""}},
      {"sign_out", Operation{Kind::kSignOut, ""}},
      {"install_update", Operation{Kind::kInstallUpdate, ""}},
      {"fix_permission", FixPermission{}},
      {"quit", Quit{}},
      {"sign_in", OpenView{"login"}},
      {"open_main", OpenView{"home"}},
      {"add_time", OpenView{"add-time"}},
      {"edit_time", OpenView{"edit-time"}},
      {"manage_projects", OpenView{"projects"}},
      {"new_project", OpenView{"projects/new"}},
      {"idle_review", OpenView{"idle"}},
      {"open_settings", OpenView{"settings"}},
      {"open_dashboard", OpenDashboard{"/app"}},
      {"invite_user", OpenDashboard{"/app/invites"}},
      {"noop", None{}},
      {"start_menu", None{}},
      {"switch_menu", None{}},
      {"projects_menu", None{}},
      {"", None{}},
      {"Stop", None{}},
      {"stop ", None{}},
      {"xstart:p1", None{}},
  };
  for (const auto& [id, action] : cases) EXPECT_EQ(menu_action_for(id), action) << "id '" << id << "'";
}

class RecordingActions final : public MenuActions {
 public:
  void run_in_background(std::function<void()> work) override { queued.push_back(std::move(work)); }
  std::optional<std::string> run_operation(const Operation& op) override {
    ran.push_back(op);
    return failure;
  }
  void request_screen_permission() override { ++permission_requests; }
  void quit() override { ++quits; }
  void open_main_window(const std::string& view) override { views.push_back(view); }
  void open_dashboard_page(const std::string& path) override { pages.push_back(path); }

  void drain() {
    auto work = std::move(queued);
    queued.clear();
    for (auto& w : work) w();
  }

  std::vector<std::function<void()>> queued;
  std::vector<Operation> ran;
  std::optional<std::string> failure;
  int permission_requests = 0;
  int quits = 0;
  std::vector<std::string> views;
  std::vector<std::string> pages;
};

TEST(MenuDispatcherTest, OperationsRunInTheBackgroundAndFailuresBecomeNotifications) {
  RecordingActions actions;
  FakeNotifier notifier;
  MenuDispatcher dispatcher(actions, notifier);

  dispatcher.dispatch("stop");
  EXPECT_TRUE(actions.ran.empty()) << "the main thread must not run the operation";
  actions.failure = "Can't reach the server";
  actions.drain();
  ASSERT_EQ(actions.ran.size(), 1u);
  EXPECT_EQ(actions.ran[0], (Operation{Kind::kStop, ""}));
  EXPECT_EQ(notifier.shown(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Tessaro Dorvik", "Can't reach the server"}}));

  actions.failure.reset();
  dispatcher.dispatch("switch:p7");
  actions.drain();
  EXPECT_EQ(actions.ran.back(), (Operation{Kind::kSwitch, "p7"}));
  EXPECT_EQ(notifier.shown().size(), 1u) << "success notifies nothing";
}

TEST(MenuDispatcherTest, PermissionRunsInTheBackgroundAndReportsNothing) {
  RecordingActions actions;
  FakeNotifier notifier;
  MenuDispatcher dispatcher(actions, notifier);
  dispatcher.dispatch("fix_permission");
  EXPECT_EQ(actions.permission_requests, 0);
  actions.drain();
  EXPECT_EQ(actions.permission_requests, 1);
  EXPECT_TRUE(notifier.shown().empty());
}

TEST(MenuDispatcherTest, WindowsPagesAndQuitActOnTheMainThreadAndNoopsDoNothing) {
  RecordingActions actions;
  FakeNotifier notifier;
  MenuDispatcher dispatcher(actions, notifier);
  for (const char* id : {"open_settings", "invite_user", "quit", "noop", "start_menu", "bogus"}) {
    dispatcher.dispatch(id);
  }
  EXPECT_EQ(actions.views, std::vector<std::string>{"settings"});
  EXPECT_EQ(actions.pages, std::vector<std::string>{"/app/invites"});
  EXPECT_EQ(actions.quits, 1);
  EXPECT_TRUE(actions.queued.empty());
  EXPECT_TRUE(actions.ran.empty());
}

}  // namespace
}  // namespace tq
