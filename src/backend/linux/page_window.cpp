#include "backend/linux/page_window.h"

#include "util/log.h"

// Last: X11's macros (None, Status, ...) must not reach the headers above.
#include <gdk/gdkx.h>

namespace tq {

PageWindow::PageWindow(PageModule& module, const PageWindowSpec& shape, PageWindowEvents events)
    : events_(std::move(events)), popover_(shape.popover), module_(module), url_(shape.url) {}

PageWindow::~PageWindow() = default;

PageWindow* PageWindow::create(PageModule& module, GtkApplication* app, const PageWindowSpec& shape,
                               PageWindowEvents events) {
  auto* self = new PageWindow(module, shape, std::move(events));
  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(self->window_);
  if (app != nullptr) gtk_window_set_application(window, app);
  gtk_window_set_title(window, shape.title.c_str());
  if (shape.popover) {
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    // A window that cannot be resized takes its content's size.
    self->width_ = shape.width;
    self->height_ = shape.height;
    g_signal_connect(self->window_, "notify::is-active", G_CALLBACK(on_active_changed), self);
  } else {
    gtk_window_set_default_size(window, shape.width, shape.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    self->width_ = shape.min_width;
    self->height_ = shape.min_height;
  }
  g_signal_connect(self->window_, "destroy", G_CALLBACK(on_destroy), self);
  // Until the page draws, the window shows the page's own background (its --background,
  // dark by GTK's dark preference or a "-dark" theme), not a white flash in a dark theme.
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const bool dark =
      prefer_dark || (theme != nullptr && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, ":dark")));
  g_free(theme);
  self->background_ = dark ? GdkRGBA{10 / 255.0, 10 / 255.0, 10 / 255.0, 1} : GdkRGBA{1, 1, 1, 1};
  self->frame_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(self->frame_, self->width_, self->height_);
  g_signal_connect(self->frame_, "draw", G_CALLBACK(on_draw_frame), self);
  gtk_container_add(GTK_CONTAINER(self->window_), self->frame_);
  return self;
}

gboolean PageWindow::on_draw_frame(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  gdk_cairo_set_source_rgba(cr, &self->background_);
  cairo_paint(cr);
  // The view comes once the window is on the screen: loading it reads WebKit and the
  // libraries under it, from the disk after a quiet spell, and holds this thread meanwhile.
  if (self->attach_ == 0) self->attach_ = g_idle_add(on_attach, self);
  return FALSE;
}

gboolean PageWindow::on_attach(gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  self->attach_ = 0;
  gdk_display_flush(gdk_display_get_default());  // the drawn frame goes out first
  auto views = self->module_.views();
  if (!views) {
    log::error(log::kTray, "could not load the page's view: {}", views.error());
    self->destroy();  // deletes self
    return G_SOURCE_REMOVE;
  }
  self->view_ = (*views)->create(self->events_.page, self->background_);
  GtkWidget* view = self->view_->widget();
  gtk_widget_set_size_request(view, self->width_, self->height_);
  gtk_container_remove(GTK_CONTAINER(self->window_), self->frame_);  // the window held its only reference
  self->frame_ = nullptr;
  gtk_container_add(GTK_CONTAINER(self->window_), view);
  gtk_widget_show(view);
  // The window's focus goes to the view, now or when the window next has the keyboard.
  gtk_widget_grab_focus(view);
  // The page loads in the next turn, once the view is laid out: a web process started for
  // a view without its size drew the page about a third of a second later.
  self->attach_ = g_idle_add(on_load, self);
  return G_SOURCE_REMOVE;
}

gboolean PageWindow::on_load(gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  self->attach_ = 0;
  self->view_->load(self->url_);
  return G_SOURCE_REMOVE;
}

void PageWindow::move(int x, int y) { gtk_window_move(GTK_WINDOW(window_), x, y); }

void present_now(GtkWidget* widget) {
  gtk_widget_show_all(widget);
  GtkWindow* window = GTK_WINDOW(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk_window));
  } else {
    gtk_window_present(window);
  }
}

void PageWindow::show_and_focus() {
  shown_ = true;
  present_now(window_);
  if (view_ != nullptr) gtk_widget_grab_focus(view_->widget());
}

void PageWindow::run_script(const std::string& script) {
  if (view_ != nullptr) view_->run_script(script);
}

void PageWindow::close() { close_for(false); }

void PageWindow::close_for(bool focus_lost) {
  if (!events_.hidden) {
    focus_lost_ = focus_lost;
    destroy();  // deletes this
    return;
  }
  if (!shown_) return;
  shown_ = false;
  // The focus that hiding takes away is no loss to look at.
  was_active_ = false;
  if (focus_check_ != 0) {
    g_source_remove(focus_check_);
    focus_check_ = 0;
  }
  gtk_widget_hide(window_);
  events_.hidden(focus_lost);
}

void PageWindow::destroy() {
  closing_ = true;
  gtk_widget_destroy(window_);
}

void PageWindow::on_active_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  if (gtk_window_is_active(GTK_WINDOW(self->window_))) {
    self->was_active_ = true;
    return;
  }
  // A popover that never had the focus has nothing to lose.
  if (!self->was_active_ || self->closing_ || self->focus_check_ != 0) return;
  // Focus can drop for a moment and come straight back: without a window manager, X moves
  // it from "the window under the pointer" to the window itself in two events. Look again
  // once the events at hand are handled.
  self->focus_check_ = g_idle_add(on_focus_check, self);
}

gboolean PageWindow::on_focus_check(gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  self->focus_check_ = 0;
  if (gtk_window_is_active(GTK_WINDOW(self->window_)) || self->closing_) return G_SOURCE_REMOVE;
  self->close_for(true);  // may delete self
  return G_SOURCE_REMOVE;
}

void PageWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  if (self->focus_check_ != 0) g_source_remove(self->focus_check_);
  if (self->attach_ != 0) g_source_remove(self->attach_);
  g_signal_handlers_disconnect_by_data(self->window_, self);
  if (self->frame_ != nullptr) g_signal_handlers_disconnect_by_data(self->frame_, self);
  if (self->events_.destroyed) self->events_.destroyed(self->focus_lost_);
  delete self;
}

}  // namespace tq
