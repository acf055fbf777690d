#pragma once
// The windows that show the page: a GtkWindow holding a WebKitWebView whose content comes
// from the app's own scheme, with the command bridge, the navigation policy and the
// popover's close-on-lost-focus.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tq {

// Shows a window and gives it the keyboard focus. Shown on a D-Bus call rather than an
// input event there is no event time, and GTK would fall back to the last user time, which
// the X server ignores once a later focus change happened; a fresh server time avoids both
// that and the window manager's focus-stealing prevention.
void present_now(GtkWidget* window);

// The web context every page window shares: an ephemeral one (the page keeps nothing on
// disk) that serves the embedded files under tq://app/ with the content security policy
// on every response. Create after GTK is initialised, on the main thread.
class PageContext {
 public:
  PageContext();
  ~PageContext();
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;
  WebKitWebContext* get() const { return context_; }

 private:
  WebKitWebContext* context_;
};

struct PageWindowSpec {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;   // main window only; the popover keeps its size
  int min_height = 0;
  bool popover = false;  // undecorated, fixed size, above others, not in the taskbar
  std::string url;
};

using CommandReply = std::function<void(bool ok, const nlohmann::ordered_json& value)>;

struct PageWindowEvents {
  // A command from our page; the reply may be called later, from any thread.
  std::function<void(const std::string& name, const nlohmann::ordered_json& args, CommandReply reply)> command;
  std::function<void(const std::string& url)> open_in_browser;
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
  // The window is created hidden.
  // `app` may be null (a process that is no GtkApplication).
  static PageWindow* create(const PageContext& context, GtkApplication* app, const PageWindowSpec& shape,
                            PageWindowEvents events);

  void move(int x, int y);
  // Shows the window and gives it the keyboard focus.
  void show_and_focus();
  // Shown and not closed since.
  bool shown() const { return shown_; }
  // Runs a script in the page, if the view shows one of ours.
  void run_script(const std::string& script);
  // Closes the window (no `focus_lost`): hides it if it has a `hidden` event, else destroy().
  void close();
  // Destroys the window (no `focus_lost`); `this` is gone afterwards.
  void destroy();

 private:
  PageWindow(const PageWindowSpec& shape, PageWindowEvents events);
  ~PageWindow();

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_focus_check(gpointer self);
  static gboolean on_load(gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  bool showing_our_page() const;
  void close_for(bool focus_lost);

  PageWindowEvents events_;
  bool popover_ = false;
  bool was_active_ = false;
  bool shown_ = false;
  bool closing_ = false;
  bool focus_lost_ = false;  // closing because the popover lost the focus
  bool reloaded_ = false;  // after the page's process ended once
  guint focus_check_ = 0;  // pending look at a lost focus
  guint load_ = 0;         // pending start of the page's load
  std::string url_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

}  // namespace tq
