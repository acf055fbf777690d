#include "platform/linux/gtk_desktop.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/linux/main_thread.h"
#include "platform/linux/page_policy.h"
#include "platform/linux/page_window.h"
#include "platform/linux/popover_placement.h"
#include "platform/linux/status_notifier_item.h"
#include "util/log.h"

namespace tq {
namespace {

constexpr const char* kAppId = "com.tessaro.dorvik";
constexpr const char* kProductName = "Tessaro Dorvik";
constexpr int kPopoverWidth = 320;
constexpr int kPopoverHeight = 500;

struct DialogState {
  std::vector<std::string> buttons;
  std::function<void(std::optional<std::string>)> on_answer;
};

ScreenRect work_area_for(std::optional<ScreenPoint> point) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  GdkMonitor* monitor = point ? gdk_display_get_monitor_at_point(display, point->x, point->y)
                              : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  return {r.x, r.y, r.width, r.height};
}

}  // namespace

struct GtkDesktop::Impl {
  GtkApplication* app = nullptr;
  SetUp set_up;
  bool set_up_done = false;
  std::optional<int> exit_code;
  DesktopHandlers handlers;

  std::unique_ptr<PageContext> pages;
  PageWindow* main = nullptr;     // owned by its window
  PageWindow* popover = nullptr;  // owned by its window
  std::unique_ptr<StatusNotifierItem> status_item;
  std::optional<StatusItemView> pending_status;  // set before the item exists
  std::optional<ScreenPoint> last_click;

  PageWindowEvents events_for(bool is_popover, GtkDesktop& desktop) {
    PageWindowEvents e;
    e.command = [this](const std::string& name, const nlohmann::ordered_json& args, CommandReply reply) {
      if (!handlers.on_command) {
        reply(false, "Not available");
        return;
      }
      handlers.on_command(name, args, std::move(reply));
    };
    e.open_in_browser = [&desktop](const std::string& url) { desktop.open_url(url); };
    if (is_popover) {
      e.destroyed = [this] { popover = nullptr; };
      e.focus_lost = [this] {
        if (handlers.on_popover_focus_lost) handlers.on_popover_focus_lost();
      };
    } else {
      e.destroyed = [this] { main = nullptr; };
    }
    return e;
  }

  void startup(GtkDesktop& desktop) {
    // The agent has no window at start and keeps running when its last one closes.
    g_application_hold(G_APPLICATION(app));
    pages = std::make_unique<PageContext>();
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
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
    status_item = std::make_unique<StatusNotifierItem>(bus, std::move(events));
    if (pending_status) status_item->update(*pending_status);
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
      g_application_quit(G_APPLICATION(app));
    }
  }

  void shutdown() {
    if (popover != nullptr) popover->destroy();
    if (main != nullptr) main->destroy();
    status_item.reset();
    pages.reset();
  }

  void record_click(int x, int y) {
    // Some hosts send 0, 0 when they do not know where the item is.
    if (x == 0 && y == 0) return;
    last_click = ScreenPoint{x, y};
  }
};

GtkDesktop::GtkDesktop() : impl_(std::make_unique<Impl>()) {}

GtkDesktop::~GtkDesktop() = default;

int GtkDesktop::run(SetUp set_up) {
  impl_->set_up = std::move(set_up);
  g_set_application_name(kProductName);
  impl_->app = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(impl_->app, "startup", G_CALLBACK(+[](GApplication*, gpointer d) {
                     auto* self = static_cast<GtkDesktop*>(d);
                     self->impl_->startup(*self);
                   }),
                   this);
  g_signal_connect(impl_->app, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer d) { static_cast<GtkDesktop*>(d)->impl_->activate(); }),
                   this);
  g_signal_connect(impl_->app, "shutdown",
                   G_CALLBACK(+[](GApplication*, gpointer d) { static_cast<GtkDesktop*>(d)->impl_->shutdown(); }),
                   this);
  // The agent takes no options: whatever it was started with, the application sees only
  // its name.
  char name[] = "tessaro-dorvik";
  char* argv[] = {name, nullptr};
  const int status = g_application_run(G_APPLICATION(impl_->app), 1, argv);
  g_object_unref(impl_->app);
  impl_->app = nullptr;
  return impl_->exit_code.value_or(status);
}

void GtkDesktop::set_handlers(DesktopHandlers handlers) { impl_->handlers = std::move(handlers); }

void GtkDesktop::post(std::function<void()> fn) { defer_to_main(std::move(fn)); }

void GtkDesktop::open_main_window(const std::string& view) {
  close_popover();
  if (impl_->main != nullptr) {
    impl_->main->run_script(page::set_view_script(view));
    impl_->main->show_and_focus();
    return;
  }
  if (!impl_->pages) {
    log::error(log::kTray, "could not open window: {}", "the desktop has not started");
    return;
  }
  PageWindowSpec window{kProductName, 460, 640, 400, 520, false, page::page_url(view)};
  impl_->main = PageWindow::create(*impl_->pages, impl_->app, window, impl_->events_for(false, *this));
  impl_->main->show_and_focus();
}

void GtkDesktop::close_main_window() {
  if (impl_->main != nullptr) impl_->main->destroy();
}

void GtkDesktop::show_popover() {
  if (impl_->popover != nullptr) {
    impl_->popover->show_and_focus();
    return;
  }
  if (!impl_->pages) {
    log::error(log::kTray, "could not open popover");
    return;
  }
  PageWindowSpec window{kProductName, kPopoverWidth, kPopoverHeight, 0, 0, true, page::page_url("popover")};
  impl_->popover = PageWindow::create(*impl_->pages, impl_->app, window, impl_->events_for(true, *this));
  const ScreenRect area = work_area_for(impl_->last_click);
  if (area.width > 0 && area.height > 0) {
    const ScreenPoint at = place_popover(impl_->last_click, kPopoverWidth, kPopoverHeight, area);
    impl_->popover->move(at.x, at.y);
  }
  impl_->popover->show_and_focus();
}

void GtkDesktop::close_popover() {
  if (impl_->popover != nullptr) impl_->popover->destroy();
}

bool GtkDesktop::popover_open() const { return impl_->popover != nullptr; }

void GtkDesktop::emit_event(const std::string& name, const std::string& payload_json) {
  post([impl = impl_.get(), script = page::event_script(name, payload_json)] {
    for (PageWindow* w : {impl->main, impl->popover}) {
      if (w != nullptr) w->run_script(script);
    }
  });
}

void GtkDesktop::update_status_item(const StatusItemView& view) {
  if (impl_->status_item) {
    impl_->status_item->update(view);
    return;
  }
  auto menu = impl_->pending_status ? impl_->pending_status->menu : std::nullopt;
  impl_->pending_status = view;
  if (!view.menu) impl_->pending_status->menu = std::move(menu);
}

PanelStyle GtkDesktop::status_item_panel() const {
  return impl_->status_item ? impl_->status_item->panel() : PanelStyle{};
}

void GtkDesktop::show_dialog(const DialogSpec& request,
                             std::function<void(std::optional<std::string> button)> on_answer) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             request.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  // The confirming button goes last, where GTK puts the affirmative answer, and is the
  // default.
  for (int i = static_cast<int>(request.buttons.size()) - 1; i >= 0; --i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), i);
  }
  if (!request.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* state = static_cast<DialogState*>(data);
        std::optional<std::string> answer;
        if (response >= 0 && response < static_cast<gint>(state->buttons.size())) answer = state->buttons[response];
        auto on_answer = std::move(state->on_answer);
        gtk_widget_destroy(GTK_WIDGET(d));  // may free `state`
        if (on_answer) on_answer(std::move(answer));
      }),
      new DialogState{request.buttons, std::move(on_answer)},
      [](gpointer data, GClosure*) { delete static_cast<DialogState*>(data); }, GConnectFlags{});
  present_now(dialog);
}

void GtkDesktop::open_url(const std::string& url) {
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

void GtkDesktop::exit(int code) {
  // Quitting after work on another thread (stop the timer, then exit) is common enough
  // that a call from there is taken to the main thread rather than refused.
  run_on_main([impl = impl_.get(), code] {
    impl->exit_code = code;
    if (impl->app != nullptr) g_application_quit(G_APPLICATION(impl->app));
  });
}

}  // namespace tq
