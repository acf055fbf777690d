// The page's web view, built as the module the window program loads once a window is on
// the screen (see page_view.h). Everything WebKit is here.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "backend/linux/main_thread.h"
#include "backend/linux/page_policy.h"
#include "backend/linux/page_resources.h"
#include "backend/linux/page_view.h"
#include "util/log.h"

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

// Why WebKit's web process sandbox cannot run here, or nothing when it can. The sandbox
// runs the web process under bubblewrap, with its bus through xdg-dbus-proxy; without
// either, or where namespaces are refused (some containers), the web process would not
// start at all, so a trial run with the namespaces it asks for comes first.
std::optional<std::string> sandbox_refused() {
  for (const char* program : {"bwrap", "xdg-dbus-proxy"}) {
    gchar* path = g_find_program_in_path(program);
    if (path == nullptr) return std::string(program) + " is not installed";
    g_free(path);
  }
  const gchar* argv[] = {"bwrap", "--ro-bind", "/", "/", "--unshare-all", "--proc", "/proc", "--dev", "/dev",
                         "--die-with-parent", "true", nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                    nullptr, &errors, &status, &error)) {
    std::string why = std::string("bwrap did not run: ") + error->message;
    g_error_free(error);
    return why;
  }
  std::string said = errors != nullptr ? errors : "";
  g_free(errors);
  if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  said = said.substr(0, said.find('\n'));
  return "bwrap cannot make the namespaces it needs here" + (said.empty() ? std::string() : " (" + said + ")");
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

class WebPageView final : public PageView {
 public:
  WebPageView(WebKitWebContext* context, PageViewEvents events, const GdkRGBA& background)
      : events_(std::move(events)) {
    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "tq", nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::tq", G_CALLBACK(on_script_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_, "settings", settings, nullptr));
    g_object_unref(settings);
    // Ours until this object goes, whenever the window lets go of it.
    g_object_ref_sink(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);
    webkit_web_view_set_background_color(view_, &background);
  }

  ~WebPageView() override {
    // WebKit may hold the view a moment longer while it winds down; nothing it emits from
    // now on may reach this object.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(view_);
    g_object_unref(content_);
  }

  GtkWidget* widget() override { return GTK_WIDGET(view_); }

  void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

  void run_script(const std::string& script) override {
    if (!showing_our_page()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  bool showing_our_page() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && page::is_app_url(uri);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<WebPageView*>(data);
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
    self->events_.command(message->name, message->args, [pending](bool ok, const nlohmann::ordered_json& result) {
      send_reply(pending, ok, result);
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<WebPageView*>(data);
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

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) {
    // Reload, back and forward make no sense in the app; copy and paste in fields do.
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
  }

  static void on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // Refused navigations end here too; only failures of our own pages are worth a line.
    if (uri == nullptr || !page::is_app_url(uri)) return;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
    log::error(log::kTray, "could not load the page {}: {}", uri, error->message);
  }

  static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<WebPageView*>(data);
    log::error(log::kTray, "the page's web process ended ({})",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated");
    // One reload brings the window back; a page that keeps failing stays blank rather than
    // reloading in a loop.
    if (self->reloaded_) return;
    self->reloaded_ = true;
    webkit_web_view_reload(view);
  }

  PageViewEvents events_;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool reloaded_ = false;  // after the page's process ended once
};

class WebPageViews final : public PageViews {
 public:
  WebPageViews() : context_(webkit_web_context_new_ephemeral()) {
    // Before the first view: WebKit fixes the sandbox when it starts a web process.
    if (const auto why = sandbox_refused()) {
      log::warn(log::kTray, "the page runs without WebKit's sandbox: {}", *why);
    } else {
      webkit_web_context_set_sandbox_enabled(context_, TRUE);
      log::info(log::kTray, "the page runs in WebKit's sandbox");
    }
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    const std::string scheme(page::kScheme);
    // Secure: the page is a secure context. CORS-enabled: module scripts and stylesheets
    // with `crossorigin` load from it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(), [](WebKitURISchemeRequest* request, gpointer) { finish_request(request); },
        nullptr, nullptr);
  }
  ~WebPageViews() override { g_object_unref(context_); }

  std::unique_ptr<PageView> create(PageViewEvents events, const GdkRGBA& background) override {
    return std::make_unique<WebPageView>(context_, std::move(events), background);
  }

 private:
  WebKitWebContext* context_;
};

}  // namespace
}  // namespace tq

extern "C" __attribute__((visibility("default"))) tq::PageViews* tq_page_views_new(const tq::PageHost& host) {
  tq::log::forward_to(host.log);
  return new tq::WebPageViews();
}
static_assert(std::is_same_v<decltype(&tq_page_views_new), tq::PageModuleEntry>);
