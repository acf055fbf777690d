#pragma once
// The windows that show the page: a GtkWindow that holds the page's view (page_view.h), and
// the popover's close-on-lost-focus. The window goes on the screen first, in the page's
// background colour; the view comes once the window has drawn, from the module loaded then.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "backend/linux/page_view.h"

namespace tq {

// Shows a window and gives it the keyboard focus. Shown on a D-Bus call rather than an
// input event there is no event time, and GTK would fall back to the last user time, which
// the X server ignores once a later focus change happened; a fresh server time avoids both
// that and the window manager's focus-stealing prevention.
void present_now(GtkWidget* window);

struct PageWindowSpec {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;   // main window only; the popover keeps its size
  int min_height = 0;
  bool popover = false;  // undecorated, fixed size, above others, not in the taskbar
  std::string url;
};

struct PageWindowEvents {
  PageViewEvents page;
  // The window is gone, whatever the reason (`focus_lost`: the popover closed itself on
  // losing the focus); the object is deleted right after.
  std::function<void(bool focus_lost)> destroyed;
  // If set, closing hides the window instead and reports here: the page stays loaded, so the
  // next show draws at once rather than after a fresh web process has loaded it.
  std::function<void(bool focus_lost)> hidden;
};

// Owns itself: it lives until its window is destroyed (by the user, by destroy() or on lost
// focus), reports `destroyed`, and deletes itself. Main thread only.
class PageWindow {
 public:
  // The window is created hidden; its view comes from `module`, which must outlive it.
  // `app` may be null (a process that is no GtkApplication).
  static PageWindow* create(PageModule& module, GtkApplication* app, const PageWindowSpec& shape,
                            PageWindowEvents events);

  void move(int x, int y);
  // Shows the window and gives it the keyboard focus.
  void show_and_focus();
  // Shown and not closed since.
  bool shown() const { return shown_; }
  // Runs a script in the page, if the view shows one of ours (none before the view is in).
  void run_script(const std::string& script);
  // Closes the window (no `focus_lost`): hides it if it has a `hidden` event, else destroy().
  void close();
  // Destroys the window (no `focus_lost`); `this` is gone afterwards.
  void destroy();

 private:
  PageWindow(PageModule& module, const PageWindowSpec& shape, PageWindowEvents events);
  ~PageWindow();

  static gboolean on_draw_frame(GtkWidget*, cairo_t* cr, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_focus_check(gpointer self);
  static gboolean on_attach(gpointer self);
  static gboolean on_load(gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  void close_for(bool focus_lost);

  PageWindowEvents events_;
  bool popover_ = false;
  bool was_active_ = false;
  bool shown_ = false;
  bool closing_ = false;
  bool focus_lost_ = false;  // closing because the popover lost the focus
  guint focus_check_ = 0;  // pending look at a lost focus
  guint attach_ = 0;       // pending step: putting the view in once the window has drawn, then its load
  PageModule& module_;
  std::string url_;
  GdkRGBA background_{};
  int width_ = 0;  // the view's size request
  int height_ = 0;
  GtkWidget* window_ = nullptr;
  GtkWidget* frame_ = nullptr;  // what the window shows until the view is in
  std::unique_ptr<PageView> view_;
};

}  // namespace tq
