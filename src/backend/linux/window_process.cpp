#include "backend/linux/window_process.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/channel_frame.h"
#include "app/window_host.h"
#include "backend/linux/fd_channel.h"
#include "backend/linux/page_policy.h"
#include "backend/linux/page_window.h"
#include "backend/linux/popover_placement.h"
#include "build_config.h"
#include "util/embedded_file.h"
#include "util/log.h"

namespace tq {

std::span<const EmbeddedFile> app_icon_files();  // generated from icons/app/

namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kProductName = "Tessaro Dorvik";

// The mark at every size it was drawn at up to 128 px, smallest first, as every window's
// icon (task managers, alt-tab, title bars) where the desktop does not take it from the
// desktop entry. X11 takes the list only up to a size, and drops what follows.
void set_window_icons() {
  GList* icons = nullptr;
  for (const EmbeddedFile& file : app_icon_files()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) break;
    if (gdk_pixbuf_loader_write(loader, file.bytes.data(), file.bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
      if (icon != nullptr && gdk_pixbuf_get_width(icon) <= 128) {
        icons = g_list_insert_sorted(icons, g_object_ref(icon), [](gconstpointer a, gconstpointer b) {
          return gdk_pixbuf_get_width(GDK_PIXBUF(a)) - gdk_pixbuf_get_width(GDK_PIXBUF(b));
        });
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}
constexpr int kPopoverWidth = 320;
constexpr int kPopoverHeight = 500;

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

struct DialogState {
  class Windows* owner;
  int64_t id;
  std::vector<std::string> buttons;
};

class Windows {
 public:
  explicit Windows(int fd)
      : channel_(fd, getppid(), WindowHost::kMaxQueuedBytes,
                 FdChannel::Events{[this](std::string_view bytes) { on_bytes(bytes); },
                                   [this](const std::string& why) { finish(0, why); }}) {}

  void run() {
    log::forward_to(std::bind_front(&Windows::forward_log, this));
    gtk_main();
    log::forward_to(nullptr);
    if (popover_ != nullptr) popover_->destroy();
    if (main_ != nullptr) main_->destroy();
  }

  int status() const { return status_; }

 private:
  // Records may come from WebKit's threads; the channel is the main thread's.
  void forward_log(log::Level level, std::string_view /*target*/, std::string_view text) {
    const char* name = level == log::Level::kError ? "error" : level == log::Level::kWarn ? "warn" : "info";
    ojson m{{"t", "log"}, {"level", name}, {"text", std::string(text)}};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<Windows*, ojson>*>(data);
          p->first->send(p->second);
          return G_SOURCE_REMOVE;
        },
        new std::pair<Windows*, ojson>(this, std::move(m)),
        [](gpointer data) { delete static_cast<std::pair<Windows*, ojson>*>(data); });
  }

  void send(const ojson& m) {
    auto frame = encode_frame(m);
    if (!frame) return;
    if (dropped_ > 0) {
      // The queue took nothing for a while: one record says so once it takes again.
      auto note = encode_frame(ojson{{"t", "log"}, {"level", "warn"},
                                     {"text", "the queue to the core was full; " + std::to_string(dropped_) +
                                                  " messages were dropped"}});
      if (!channel_.send(std::move(*note))) {
        ++dropped_;
        return;
      }
      dropped_ = 0;
    }
    if (!channel_.send(std::move(*frame))) ++dropped_;
  }

  void finish(int status, const std::string& why) {
    if (done_) return;
    done_ = true;
    status_ = status;
    if (status != 0) std::fprintf(stderr, "tessaro-dorvik-windows: %s\n", why.c_str());
    gtk_main_quit();
  }

  void on_bytes(std::string_view bytes) {
    reader_.feed(bytes);
    while (!done_) {
      auto m = reader_.next();
      if (!m) break;
      if (!on_message(*m)) finish(1, "the core sent a message this process does not take: " + m->dump().substr(0, 200));
    }
    if (!reader_.failed().empty()) finish(1, "the core sent " + reader_.failed());
  }

  static bool has_string(const ojson& m, const char* key) { return m.contains(key) && m[key].is_string(); }

  bool on_message(const ojson& m) {
    const std::string t = has_string(m, "t") ? m["t"].get<std::string>() : "";
    const int64_t seq = m.contains("seq") && m["seq"].is_number_integer() ? m["seq"].get<int64_t>() : 0;
    if (t == "open_main" && has_string(m, "view")) {
      main_seq_ = seq;
      open_main(m["view"].get<std::string>());
    } else if (t == "close_main") {
      if (main_ != nullptr) main_->destroy();
    } else if (t == "show_popover") {
      std::optional<ScreenPoint> at;
      if (m.contains("x") && m["x"].is_number_integer() && m.contains("y") && m["y"].is_number_integer())
        at = ScreenPoint{m["x"].get<int>(), m["y"].get<int>()};
      popover_seq_ = seq;
      show_popover(at);
    } else if (t == "ping" && m.contains("n") && m["n"].is_number_integer()) {
      // The core's heartbeat: answered from this loop, so a loop that hangs goes silent.
      send({{"t", "pong"}, {"n", m["n"]}});
    } else if (t == "close_popover") {
      if (popover_ != nullptr) popover_->close();
    } else if (t == "event" && has_string(m, "name") && has_string(m, "payload")) {
      const std::string script = page::event_script(m["name"].get<std::string>(), m["payload"].get<std::string>());
      for (PageWindow* w : {main_, popover_})
        if (w != nullptr) w->run_script(script);
    } else if (t == "reply" && m.contains("id") && m["id"].is_number_integer() && m.contains("ok") &&
               m["ok"].is_boolean()) {
      auto it = replies_.find(m["id"].get<int64_t>());
      if (it != replies_.end()) {
        auto reply = std::move(it->second);
        replies_.erase(it);
        reply(m["ok"].get<bool>(), m.contains("value") ? m["value"] : ojson());
      }
    } else if (t == "dialog" && m.contains("id") && m["id"].is_number_integer() && has_string(m, "title") &&
               has_string(m, "message") && m.contains("buttons") && m["buttons"].is_array()) {
      std::vector<std::string> buttons;
      for (const auto& b : m["buttons"]) {
        if (!b.is_string()) return false;
        buttons.push_back(b.get<std::string>());
      }
      show_dialog(m["id"].get<int64_t>(), m["title"].get<std::string>(), m["message"].get<std::string>(), buttons);
    } else {
      return false;
    }
    return true;
  }

  PageWindowEvents events_for(bool is_popover) {
    PageWindowEvents e;
    e.page.command = [this](const std::string& name, const ojson& args, CommandReply reply) {
      const int64_t id = next_id_++;
      replies_[id] = std::move(reply);
      send({{"t", "command"}, {"id", id}, {"name", name}, {"args", args}});
    };
    e.page.open_in_browser = [this](const std::string& url) { send({{"t", "open_url"}, {"url", url}}); };
    if (is_popover) {
      // The popover hides when it closes: its page stays loaded while this process is warm.
      e.hidden = [this](bool focus_lost) {
        send({{"t", "closed"}, {"window", "popover"}, {"id", popover_seq_}, {"focus_lost", focus_lost}});
      };
      e.destroyed = [this](bool focus_lost) {
        const bool was_shown = popover_->shown();  // a hidden one has reported its close
        popover_ = nullptr;
        if (!was_shown) return;
        send({{"t", "closed"}, {"window", "popover"}, {"id", popover_seq_}, {"focus_lost", focus_lost}});
      };
    } else {
      e.destroyed = [this](bool) {
        main_ = nullptr;
        send({{"t", "closed"}, {"window", "main"}, {"id", main_seq_}});
      };
    }
    return e;
  }

  void open_main(const std::string& view) {
    if (popover_ != nullptr) popover_->close();
    if (main_ != nullptr) {
      main_->run_script(page::set_view_script(view));
      main_->show_and_focus();
    } else {
      PageWindowSpec window{kProductName, 460, 640, 400, 520, false, page::page_url(view)};
      main_ = PageWindow::create(pages_, nullptr, window, events_for(false));
      main_->show_and_focus();
    }
    send({{"t", "shown"}, {"window", "main"}});
  }

  void show_popover(std::optional<ScreenPoint> at) {
    if (popover_ == nullptr) {
      PageWindowSpec window{kProductName, kPopoverWidth, kPopoverHeight, 0, 0, true, page::page_url("popover")};
      popover_ = PageWindow::create(pages_, nullptr, window, events_for(true));
    }
    // Placed on each show: the panel may have moved since the last.
    const ScreenRect area = work_area_for(at);
    if (area.width > 0 && area.height > 0) {
      const ScreenPoint p = place_popover(at, kPopoverWidth, kPopoverHeight, area);
      popover_->move(p.x, p.y);
    }
    popover_->show_and_focus();
    send({{"t", "shown"}, {"window", "popover"}});
  }

  void show_dialog(int64_t id, const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    // The confirming button goes last, where GTK puts the affirmative answer, and is the
    // default.
    for (int i = static_cast<int>(buttons.size()) - 1; i >= 0; --i)
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), i);
    if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* state = static_cast<DialogState*>(data);
          ojson button;
          if (response >= 0 && response < static_cast<gint>(state->buttons.size())) button = state->buttons[response];
          Windows* owner = state->owner;
          const int64_t id = state->id;
          gtk_widget_destroy(GTK_WIDGET(d));  // frees `state`
          owner->send({{"t", "dialog_answer"}, {"id", id}, {"button", button}});
        }),
        new DialogState{this, id, buttons}, [](gpointer data, GClosure*) { delete static_cast<DialogState*>(data); },
        GConnectFlags{});
    present_now(dialog);
    send({{"t", "shown"}, {"window", "dialog"}});
  }

  FdChannel channel_;
  FrameReader reader_;
  // Loaded with the first page window, not for a dialog.
  PageModule pages_{PageHost{std::bind_front(&Windows::forward_log, this)}};
  PageWindow* main_ = nullptr;     // owned by its window
  PageWindow* popover_ = nullptr;  // owned by its window
  int64_t popover_seq_ = 0;  // the core's request that showed each window
  int64_t main_seq_ = 0;
  std::map<int64_t, CommandReply> replies_;
  int64_t next_id_ = 1;
  std::size_t dropped_ = 0;  // messages the full queue refused since it last took one
  bool done_ = false;
  int status_ = 0;
};

}  // namespace

int run_window_process(int channel_fd) {
  // WebKit's helper processes must not inherit the channel.
  fcntl(channel_fd, F_SETFD, FD_CLOEXEC);
  // The application's id names the windows to the desktop (the Wayland app id, X11's
  // WM_CLASS), which finds the desktop entry of that name and shows its name and icon.
  g_set_prgname(build::kAppId);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "tessaro-dorvik-windows: no display\n");
    return 1;
  }
  // After the initialisation, which sets the class from the name, capitalised.
  gdk_set_program_class(build::kAppId);
  g_set_application_name(kProductName);
  set_window_icons();
  Windows windows(channel_fd);
  windows.run();
  return windows.status();
}

}  // namespace tq
