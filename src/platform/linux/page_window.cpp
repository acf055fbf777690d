#include "platform/linux/page_window.h"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>

#include "platform/linux/main_thread.h"
#include "platform/linux/page_policy.h"
#include "platform/linux/page_resources.h"
#include "util/log.h"

// Last: X11's macros (None, Status, ...) must not reach the headers above.
#include <gdk/gdkx.h>

namespace tq {
namespace {

void finish_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const PageResource* file = page::is_app_url(uri) ? find_page_resource(webkit_uri_scheme_request_get_path(request))
                                                    : nullptr;
  static constexpr std::string_view kNotFound = "Not found";
  const std::string_view body = file ? std::string_view(reinterpret_cast<const char*>(file->data), file->size)
                                     : kNotFound;
  // The bytes are static: the stream needs no copy and nothing to free.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, file ? 200 : 404, nullptr);
  const std::string mime(file ? file->mime : "text/plain; charset=utf-8");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(page::kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// One page command waiting for its answer. The reply may come from any thread; WebKit's
// objects are only touched on the main thread, and each reply is sent once.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    // An unanswered command is answered with `undefined` by WebKit when the last reference
    // goes; that too must happen on the main thread.
    run_on_main([r = reply, c = context] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

void send_reply(const std::shared_ptr<PendingReply>& pending, bool ok, const nlohmann::ordered_json& value) {
  if (pending->answered.exchange(true)) return;
  std::string text;
  if (ok) {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    text = value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  run_on_main([pending, ok, text = std::move(text)] {
    if (!ok) {
      webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
      return;
    }
    JSCValue* result = jsc_value_new_from_json(pending->context, text.c_str());
    if (result == nullptr) {
      webkit_script_message_reply_return_error_message(pending->reply, "The result could not be read");
      return;
    }
    webkit_script_message_reply_return_value(pending->reply, result);
    g_object_unref(result);
  });
}

}  // namespace

PageContext::PageContext() : context_(webkit_web_context_new_ephemeral()) {
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  const std::string scheme(page::kScheme);
  // Secure: the page is a secure context. CORS-enabled: module scripts and stylesheets with
  // `crossorigin` load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(), [](WebKitURISchemeRequest* request, gpointer) { finish_request(request); }, nullptr,
      nullptr);
}

PageContext::~PageContext() { g_object_unref(context_); }

PageWindow::PageWindow(const PageWindowSpec& shape, PageWindowEvents events)
    : events_(std::move(events)), popover_(shape.popover) {}

PageWindow::~PageWindow() {
  if (content_ != nullptr) g_object_unref(content_);
}

PageWindow* PageWindow::create(const PageContext& context, GtkApplication* app, const PageWindowSpec& shape,
                               PageWindowEvents events) {
  auto* self = new PageWindow(shape, std::move(events));

  self->content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(self->content_, "tq", nullptr);
  g_signal_connect(self->content_, "script-message-with-reply-received::tq", G_CALLBACK(on_script_message), self);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                             "user-content-manager", self->content_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(self->view_, "context-menu", G_CALLBACK(on_context_menu), self);
  g_signal_connect(self->view_, "load-failed", G_CALLBACK(on_load_failed), self);
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(on_process_ended), self);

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
    gtk_widget_set_size_request(GTK_WIDGET(self->view_), shape.width, shape.height);
    g_signal_connect(self->window_, "notify::is-active", G_CALLBACK(on_active_changed), self);
  } else {
    gtk_window_set_default_size(window, shape.width, shape.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_widget_set_size_request(GTK_WIDGET(self->view_), shape.min_width, shape.min_height);
  }
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  g_signal_connect(self->window_, "destroy", G_CALLBACK(on_destroy), self);
  // Until the page draws (a fresh web process takes a few hundred milliseconds), the view
  // shows the page's own background (its --background, dark by GTK's dark preference or a
  // "-dark" theme), not a white flash in a dark theme.
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const bool dark =
      prefer_dark || (theme != nullptr && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, ":dark")));
  g_free(theme);
  const GdkRGBA background = dark ? GdkRGBA{10 / 255.0, 10 / 255.0, 10 / 255.0, 1} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(self->view_, &background);
  // The page loads once the window is on its way to the screen: the first load starts
  // WebKit's processes, which holds this thread for about a quarter of a second, and a
  // window shown in the same turn of the loop would wait for it.
  self->url_ = shape.url;
  self->load_ = g_idle_add(on_load, self);
  return self;
}

gboolean PageWindow::on_load(gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  self->load_ = 0;
  gdk_display_flush(gdk_display_get_default());  // the request to map goes out first
  webkit_web_view_load_uri(self->view_, self->url_.c_str());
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
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void PageWindow::run_script(const std::string& script) {
  if (!showing_our_page()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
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

bool PageWindow::showing_our_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && page::is_app_url(uri);
}

gboolean PageWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  if (!self->showing_our_page()) {
    const char* uri = webkit_web_view_get_uri(self->view_);
    log::warn(log::kAgent, "command refused from a page that is not ours: {}", uri ? uri : "(none)");
    webkit_script_message_reply_return_error_message(reply, "Not allowed");
    return TRUE;
  }
  char* json = jsc_value_to_json(value, 0);
  auto message = page::parse_command_message(json != nullptr ? json : "");
  g_free(json);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().c_str());
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!self->events_.command) {
    send_reply(pending, false, "Not available");
    return TRUE;
  }
  self->events_.command(message->name, message->args,
                        [pending](bool ok, const nlohmann::ordered_json& result) { send_reply(pending, ok, result); });
  return TRUE;
}

gboolean PageWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  page::Navigation nav;
  nav.url = uri != nullptr ? uri : "";
  nav.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  nav.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  nav.button = static_cast<int>(webkit_navigation_action_get_mouse_button(action));
  nav.control = (modifiers & GDK_CONTROL_MASK) != 0;
  nav.shift = (modifiers & GDK_SHIFT_MASK) != 0;
  nav.alt = (modifiers & GDK_MOD1_MASK) != 0;
  nav.super = (modifiers & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) != 0;
  switch (page::decide(nav)) {
    case page::NavigationVerdict::kLoad:
      webkit_policy_decision_use(decision);
      break;
    case page::NavigationVerdict::kOpenInBrowser:
      webkit_policy_decision_ignore(decision);
      if (self->events_.open_in_browser) self->events_.open_in_browser(nav.url);
      break;
    case page::NavigationVerdict::kRefuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

gboolean PageWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                     gpointer) {
  // Reload, back and forward make no sense in the app; copy and paste in fields do.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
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
  if (self->load_ != 0) g_source_remove(self->load_);
  // The view may outlive the window for a moment (WebKit holds references while it winds
  // down); nothing it emits from now on may reach this object.
  g_signal_handlers_disconnect_by_data(self->view_, self);
  g_signal_handlers_disconnect_by_data(self->content_, self);
  g_signal_handlers_disconnect_by_data(self->window_, self);
  if (self->events_.destroyed) self->events_.destroyed(self->focus_lost_);
  delete self;
}

void PageWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // Refused navigations end here too; only failures of our own pages are worth a line.
  if (uri == nullptr || !page::is_app_url(uri)) return;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
  log::error(log::kTray, "could not load the page {}: {}", uri, error->message);
}

void PageWindow::on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  log::error(log::kTray, "the page's web process ended ({})",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated");
  // One reload brings the window back; a page that keeps failing stays blank rather than
  // reloading in a loop.
  if (self->reloaded_) return;
  self->reloaded_ = true;
  webkit_web_view_reload(view);
}

}  // namespace tq
