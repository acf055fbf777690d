#include "backend/linux/linux_desktop.h"

#include "build_config.h"

#include <gio/gio.h>

#include <cstdio>
#include <mutex>

#include "app/window_host.h"
#include "backend/linux/main_thread.h"
#include "backend/linux/page_policy.h"
#include "backend/linux/status_notifier_item.h"
#include "backend/linux/window_launcher.h"
#include "util/log.h"
#include "util/one_line.h"

namespace tq {
namespace {

constexpr const char* kAppId = build::kAppId;
constexpr const char* kProductName = "Tessaro Dorvik";

}  // namespace

struct LinuxDesktop::Impl {
  Impl(Clock& clock, std::filesystem::path program, Seconds idle, Seconds hang)
      : clock(clock),
        launcher(std::move(program)),
        windows(clock, launcher, [](std::function<void()> fn) { defer_to_main(std::move(fn)); }, idle, hang) {}

  Clock& clock;
  GApplication* app = nullptr;
  SetUp set_up;
  bool set_up_done = false;
  std::optional<int> exit_code;
  DesktopHandlers handlers;

  ProcessWindowLauncher launcher;
  WindowHost windows;
  // Made at start-up and gone at shutdown on the main thread, while another task may be
  // drawing the time: status_item_m guards the pointer (not the item, which locks itself).
  std::mutex status_item_m;
  std::unique_ptr<StatusNotifierItem> status_item;
  std::optional<StatusItemView> pending_status;  // set before the item exists
  std::optional<std::pair<int, int>> last_click;

  void startup(LinuxDesktop& desktop) {
    // The agent has no window at start and keeps running when its last one closes.
    g_application_hold(app);
    WindowHostHandlers wh;
    wh.on_command = [this](const std::string& name, const nlohmann::ordered_json& args, auto reply) {
      if (!handlers.on_command) {
        reply(false, "Not available");
        return;
      }
      handlers.on_command(name, args, std::move(reply));
    };
    wh.on_popover_focus_lost = [this] {
      if (handlers.on_popover_focus_lost) handlers.on_popover_focus_lost();
    };
    wh.open_url = [&desktop](const std::string& url) {
      // The window process only hands over links the page may open; checked again here,
      // since it is trusted with nothing.
      if (auto link = page::link_for_browser(url)) desktop.open_url(*link);
      else log::warn(log::kTray, "refused to open a link of the window process: {}", one_line(url.substr(0, 200)));
    };
    windows.set_handlers(std::move(wh));

    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (bus == nullptr) {
      log::warn(log::kTray, "no session bus: the status item cannot be shown");
      return;
    }
    StatusItemEvents events;
    events.activate = [this](int x, int y) {
      record_click(x, y);
      if (handlers.on_tray_activate) handlers.on_tray_activate(x, y);
    };
    events.other_click = [this](int x, int y) { record_click(x, y); };
    events.menu = [this](const std::string& id) {
      if (handlers.on_menu) handlers.on_menu(id);
    };
    events.open_popover = [&desktop] { desktop.show_popover(); };
    events.panel_changed = [this] {
      if (handlers.on_panel_changed) handlers.on_panel_changed();
    };
    auto item = std::make_unique<StatusNotifierItem>(clock, bus, std::move(events));
    if (pending_status) item->update(*pending_status);
    {
      std::lock_guard lock(status_item_m);
      status_item = std::move(item);
    }
    pending_status.reset();
  }

  void activate() {
    if (set_up_done) {
      if (handlers.on_second_launch) handlers.on_second_launch();
      return;
    }
    set_up_done = true;
    if (!set_up) return;
    if (auto error = set_up()) {
      std::fprintf(stderr, "error while building the app: %s\n", error->c_str());
      log::error(log::kAgent, "error while building the app: {}", *error);
      exit_code = 1;
      g_application_quit(app);
    }
  }

  void shutdown() {
    std::unique_ptr<StatusNotifierItem> item;
    {
      std::lock_guard lock(status_item_m);
      item = std::move(status_item);
    }
  }

  void record_click(int x, int y) {
    // Some hosts send 0, 0 when they do not know where the item is.
    if (x == 0 && y == 0) return;
    last_click = std::pair{x, y};
  }
};

LinuxDesktop::LinuxDesktop(Clock& clock, std::filesystem::path window_program, Seconds window_idle,
                           Seconds window_hang)
    : impl_(std::make_unique<Impl>(clock, std::move(window_program), window_idle, window_hang)) {}

LinuxDesktop::~LinuxDesktop() = default;

int LinuxDesktop::run(SetUp set_up) {
  impl_->set_up = std::move(set_up);
  g_set_application_name(kProductName);
  impl_->app = g_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(impl_->app, "startup", G_CALLBACK(+[](GApplication*, gpointer d) {
                     auto* self = static_cast<LinuxDesktop*>(d);
                     self->impl_->startup(*self);
                   }),
                   this);
  g_signal_connect(impl_->app, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer d) { static_cast<LinuxDesktop*>(d)->impl_->activate(); }),
                   this);
  g_signal_connect(impl_->app, "shutdown",
                   G_CALLBACK(+[](GApplication*, gpointer d) { static_cast<LinuxDesktop*>(d)->impl_->shutdown(); }),
                   this);
  // The agent takes no options: whatever it was started with, the application sees only
  // its name.
  char name[] = "tessaro-dorvik";
  char* argv[] = {name, nullptr};
  const int status = g_application_run(impl_->app, 1, argv);
  g_object_unref(impl_->app);
  impl_->app = nullptr;
  return impl_->exit_code.value_or(status);
}

void LinuxDesktop::set_handlers(DesktopHandlers handlers) { impl_->handlers = std::move(handlers); }

void LinuxDesktop::post(std::function<void()> fn) { defer_to_main(std::move(fn)); }

void LinuxDesktop::open_main_window(const std::string& view) { impl_->windows.open_main_window(view); }

void LinuxDesktop::close_main_window() { impl_->windows.close_main_window(); }

void LinuxDesktop::show_popover() {
  if (impl_->windows.show_popover(impl_->last_click) && impl_->handlers.on_popover_shown_without_mount)
    impl_->handlers.on_popover_shown_without_mount();
}

void LinuxDesktop::close_popover() { impl_->windows.close_popover(); }

bool LinuxDesktop::popover_open() const { return impl_->windows.popover_open(); }

void LinuxDesktop::emit_event(const std::string& name, const std::string& payload_json) {
  impl_->windows.emit_event(name, payload_json);
}

void LinuxDesktop::update_status_item(const StatusItemView& view) {
  if (impl_->status_item) {
    impl_->status_item->update(view);
    return;
  }
  auto menu = impl_->pending_status ? impl_->pending_status->menu : std::nullopt;
  impl_->pending_status = view;
  if (!view.menu) impl_->pending_status->menu = std::move(menu);
}

bool LinuxDesktop::update_status_time(const StatusItemView& view) {
  std::lock_guard lock(impl_->status_item_m);
  return impl_->status_item && impl_->status_item->update_time(view);
}

PanelStyle LinuxDesktop::status_item_panel() const {
  return impl_->status_item ? impl_->status_item->panel() : PanelStyle{};
}

void LinuxDesktop::show_dialog(const DialogSpec& request,
                               std::function<void(std::optional<std::string> button)> on_answer) {
  impl_->windows.show_dialog(request, std::move(on_answer));
}

void LinuxDesktop::open_url(const std::string& url) {
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> url(static_cast<std::string*>(data));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          log::warn(log::kAgent, "could not open {}: {}", *url, error->message);
          g_error_free(error);
        }
      },
      new std::string(url));
}

void LinuxDesktop::exit(int code) {
  // Quitting after work on another thread (stop the timer, then exit) is common enough
  // that a call from there is taken to the main thread rather than refused.
  run_on_main([impl = impl_.get(), code] {
    impl->exit_code = code;
    if (impl->app != nullptr) g_application_quit(impl->app);
  });
}

}  // namespace tq
