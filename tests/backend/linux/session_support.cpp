#include "backend/linux/session_support.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace tq::session {
namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

constexpr const char* kNotificationsXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

}  // namespace

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the loop regularly so the deadline is noticed even when nothing happens.
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

GVariant* call(const std::string& bus_name, const std::string& path, const std::string& iface,
               const std::string& method, GVariant* params, std::string* error) {
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } pending;
  g_dbus_connection_call(
      session_bus(), bus_name.c_str(), path.c_str(), iface.c_str(), method.c_str(), params, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* e = nullptr;
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
        if (e != nullptr) {
          p->error = e->message;
          g_error_free(e);
        }
        p->done = true;
      },
      &pending);
  // The call's own time-out (10 s) ends it, so `pending` is never left behind.
  spin_until([&] { return pending.done; }, std::chrono::seconds(15));
  if (error != nullptr) *error = pending.error;
  return pending.reply;
}

// --- AgentProcess ---

AgentProcess::AgentProcess(const std::string& program, const std::string& home,
                           const std::vector<std::string>& extra_env, const std::vector<std::string>& args) {
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
  for (const char* dir : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    const std::string path = home + "/" + dir;
    g_mkdir_with_parents(path.c_str(), 0700);
    g_subprocess_launcher_setenv(launcher, dir, path.c_str(), TRUE);
  }
  for (const std::string& kv : extra_env) {
    const auto eq = kv.find('=');
    g_subprocess_launcher_setenv(launcher, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), TRUE);
  }
  GError* error = nullptr;
  std::vector<const char*> argv{program.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (process_ == nullptr) {
    lines_.push_back(std::string("spawn failed: ") + error->message);
    g_error_free(error);
    eof_ = true;
    return;
  }
  out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  cancel_ = g_cancellable_new();
  read_next();
}

std::string AgentProcess::pid() const {
  const char* id = process_ != nullptr ? g_subprocess_get_identifier(process_) : nullptr;
  return id != nullptr ? id : "";
}

std::vector<std::string> children_named(const std::string& pid, const std::string& name) {
  std::vector<std::string> out;
  std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
  for (std::string child; children >> child;) {
    std::string comm;
    std::getline(std::ifstream("/proc/" + child + "/comm"), comm);
    if (comm.rfind(name.substr(0, 15), 0) == 0) out.push_back(child);
  }
  return out;
}

AgentProcess::~AgentProcess() {
  if (process_ != nullptr) {
    if (g_subprocess_get_identifier(process_) != nullptr) {  // still running
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
    }
    g_cancellable_cancel(cancel_);
    // Let the cancelled read report back before its target goes away.
    spin_until([this] { return eof_; }, std::chrono::seconds(5));
  }
  if (out_ != nullptr) g_object_unref(out_);
  if (cancel_ != nullptr) g_object_unref(cancel_);
  if (process_ != nullptr) g_object_unref(process_);
}

void AgentProcess::read_next() {
  g_data_input_stream_read_line_async(out_, G_PRIORITY_DEFAULT, cancel_, on_line, this);
}

void AgentProcess::on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<AgentProcess*>(data);
  gsize length = 0;
  GError* error = nullptr;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
  if (line == nullptr) {
    if (error != nullptr) g_error_free(error);
    self->eof_ = true;
    return;
  }
  self->lines_.emplace_back(line, length);
  g_free(line);
  self->read_next();
}

bool AgentProcess::wait_line(const std::string& prefix) {
  size_t found = 0;
  const bool ok = spin_until([&] {
    for (size_t i = cursor_; i < lines_.size(); ++i) {
      if (lines_[i].rfind(prefix, 0) == 0) {
        found = i;
        return true;
      }
    }
    return eof_;
  });
  if (!ok || found < cursor_ || found >= lines_.size() || lines_[found].rfind(prefix, 0) != 0) return false;
  cursor_ = found + 1;
  return true;
}

bool AgentProcess::has_line(const std::string& prefix) const {
  for (size_t i = cursor_; i < lines_.size(); ++i) {
    if (lines_[i].rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool AgentProcess::running() const {
  return process_ != nullptr && g_subprocess_get_identifier(process_) != nullptr;
}

std::optional<int> AgentProcess::wait_exit() {
  if (process_ == nullptr) return std::nullopt;
  bool done = false;
  g_subprocess_wait_async(
      process_, nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
  if (!spin_until([&] { return done && eof_; })) {
    // The wait is still pending on `done`: end the process so that it completes now.
    g_subprocess_force_exit(process_);
    spin_until([&] { return done; }, std::chrono::seconds(5));
    return std::nullopt;
  }
  if (!g_subprocess_get_if_exited(process_)) return std::nullopt;
  return g_subprocess_get_exit_status(process_);
}

std::string AgentProcess::output() const {
  std::string all;
  for (const auto& l : lines_) all += "  | " + l + "\n";
  return all;
}

// --- DevServer ---

using nlohmann::json;

DevServer::DevServer(const std::string& program, const std::string& name, const std::vector<std::string>& args)
    : process_(program, fresh_dir(name), {}, [&] {
        std::vector<std::string> all{"--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
      }()) {
  const std::string prefix = "tq-devserver listening on ";
  if (!process_.wait_line(prefix)) return;
  for (const std::string& line : process_.lines()) {
    if (line.rfind(prefix, 0) == 0) base_url_ = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
  }
}

json DevServer::state() const {
  httplib::Client client(base_url_);
  auto res = client.Get("/_control/state");
  if (!res || res->status != 200) return json::object();
  return json::parse(res->body, nullptr, false);
}

std::vector<json> DevServer::member_entries() const {
  std::vector<json> out;
  const json s = state();
  if (!s.contains("entries")) return out;
  for (const json& e : s["entries"])
    if (e.value("user_id", "") == "usr_member" && !e.value("deleted", false)) out.push_back(e);
  return out;
}

bool DevServer::member_signed_in() const {
  const json s = state();
  if (!s.contains("sessions")) return false;
  for (const json& x : s["sessions"])
    if (x.value("user_id", "") == "usr_member" && !x.value("ended", true)) return true;
  return false;
}

bool DevServer::member_accepted_policy() const {
  const json s = state();
  if (!s.contains("users")) return false;
  for (const json& u : s["users"])
    if (u.value("id", "") == "usr_member")
      return u["policy_accepted"].is_string() && !u["policy_accepted"].get<std::string>().empty();
  return false;
}

std::string DevServer::member_refresh_token() const {
  httplib::Client client(base_url_);
  auto login = client.Post("/v1/auth/login", json{{"email", "member@dorvik.test"}, {"password", "demo-member"}}.dump(),
                           "application/json");
  if (!login || login->status != 200) return "";
  const json tokens = json::parse(login->body, nullptr, false);
  const std::string access = tokens.value("access_token", "");
  httplib::Headers auth{{"Authorization", "Bearer " + access}, {"Idempotency-Key", "session-policy"}};
  auto me = client.Get("/v1/me", auth);
  if (!me || me->status != 200) return "";
  const std::string version = json::parse(me->body, nullptr, false).value("policy_version", "");
  auto accepted = client.Post("/v1/policy/accept", auth, json{{"policy_version", version}}.dump(), "application/json");
  if (!accepted || accepted->status >= 300) return "";
  return tokens.value("refresh_token", "");
}

bool DevServer::sign_out(const std::string& refresh_token) const {
  httplib::Client client(base_url_);
  auto res = client.Post("/v1/auth/logout", json{{"refresh_token", refresh_token}}.dump(), "application/json");
  return res && res->status == 200;
}

std::optional<std::string> DevServer::screenshot_image(const std::string& id) const {
  httplib::Client client(base_url_);
  auto res = client.Get("/_control/screenshots/" + id + "/image");
  if (!res || res->status != 200) return std::nullopt;
  return res->body;
}

bool store_refresh_token(const std::string& token) {
  GError* error = nullptr;
  const char* argv[] = {"secret-tool", "store", "--label=Tessaro Dorvik", "service", "com.tessaro.dorvik",
                        "account", "refresh_token", nullptr};
  GSubprocess* p = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDIN_PIPE, &error);
  if (p == nullptr) {
    g_error_free(error);
    return false;
  }
  const bool ok = g_subprocess_communicate_utf8(p, token.c_str(), nullptr, nullptr, nullptr, nullptr) &&
                  g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0;
  g_object_unref(p);
  return ok;
}

std::vector<std::string> bus_names(const std::string& prefix) {
  std::vector<std::string> out;
  GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
  if (names == nullptr) return out;
  GVariantIter* it = nullptr;
  g_variant_get(names, "(as)", &it);
  for (const char* n = nullptr; g_variant_iter_loop(it, "&s", &n);) {
    if (std::string_view(n).starts_with(prefix)) out.emplace_back(n);
  }
  g_variant_iter_free(it);
  g_variant_unref(names);
  return out;
}

std::string agent_status_item() {
  std::string item;
  // "org.kde.StatusNotifierItem-PID-1"; the time tiles count on from 2.
  for (const std::string& s : bus_names("org.kde.StatusNotifierItem-")) {
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "-1") == 0) item = s;
  }
  return item;
}

// --- WatcherStandIn ---

WatcherStandIn::WatcherStandIn() : node_(g_dbus_node_info_new_for_xml(kWatcherXml, nullptr)) {
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  registration_ = g_dbus_connection_register_object(session_bus(), "/StatusNotifierWatcher", node_->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  owner_ = g_bus_own_name_on_connection(
      session_bus(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer d) { static_cast<WatcherStandIn*>(d)->owned_ = true; }, nullptr,
      this, nullptr);
  spin_until([this] { return owned_; });
}

WatcherStandIn::~WatcherStandIn() {
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(session_bus(), registration_);
  g_dbus_node_info_unref(node_);
}

void WatcherStandIn::on_method(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<WatcherStandIn*>(data);
  const char* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    self->registrations_.push_back({service, sender});
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* WatcherStandIn::on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                      GError**, gpointer data) {
  auto* self = static_cast<WatcherStandIn*>(data);
  const std::string p(name);
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& r : self->registrations_) g_variant_builder_add(&b, "s", r.service.c_str());
  return g_variant_builder_end(&b);
}

// --- NotificationsStandIn ---

NotificationsStandIn::NotificationsStandIn() : node_(g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr)) {
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(session_bus(), "/org/freedesktop/Notifications",
                                                    node_->interfaces[0], &vtable, this, nullptr, nullptr);
  owner_ = g_bus_own_name_on_connection(
      session_bus(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer d) { static_cast<NotificationsStandIn*>(d)->owned_ = true; },
      nullptr, this, nullptr);
  spin_until([this] { return owned_; });
}

NotificationsStandIn::~NotificationsStandIn() {
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(session_bus(), registration_);
  g_dbus_node_info_unref(node_);
}

void NotificationsStandIn::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<NotificationsStandIn*>(data);
  const std::string m(method);
  if (m == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    self->shown_.push_back({app, summary, body});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32(self->shown_.size())));
  } else if (m == "GetCapabilities") {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// --- SignalLog ---

SignalLog::SignalLog(const std::string& sender) {
  subscription_ = g_dbus_connection_signal_subscribe(
      session_bus(), sender.c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant*, gpointer d) {
        static_cast<SignalLog*>(d)->members_.emplace_back(member);
      },
      this, nullptr);
}

SignalLog::~SignalLog() { g_dbus_connection_signal_unsubscribe(session_bus(), subscription_); }

bool SignalLog::saw(const std::string& member) const {
  for (const auto& m : members_) {
    if (m == member) return true;
  }
  return false;
}

// --- X11 ---

std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (p == nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  GBytes* out = nullptr;
  const bool ok = g_subprocess_communicate(p, nullptr, nullptr, &out, nullptr, nullptr) &&
                  g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0;
  std::string text;
  if (out != nullptr) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(out, &size));
    text.assign(data, size);
    g_bytes_unref(out);
  }
  g_object_unref(p);
  if (!ok) return std::nullopt;
  return text;
}

std::vector<WindowGeometry> windows_titled(const std::string& title) {
  std::vector<WindowGeometry> found;
  const auto ids = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  if (!ids) return found;
  std::istringstream in(*ids);
  for (unsigned long id = 0; in >> id;) {
    const auto geo = run_tool({"xdotool", "getwindowgeometry", "--shell", std::to_string(id)});
    if (!geo) continue;
    WindowGeometry g{id};
    std::istringstream lines(*geo);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    found.push_back(g);
  }
  return found;
}

std::optional<WindowGeometry> wait_window(const std::string& title, int width, int height) {
  std::optional<WindowGeometry> match;
  spin_until([&] {
    const auto all = windows_titled(title);
    if (all.size() == 1 && all[0].width == width && all[0].height == height) match = all[0];
    return match.has_value();
  });
  return match;
}

std::string capture(const WindowGeometry& a) {
  const std::string crop = std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) +
                           "+" + std::to_string(a.y);
  return run_tool({"import", "-window", "root", "-crop", crop, "+repage", "png:-"}).value_or("");
}

bool save_settled_screenshot(const WindowGeometry& area, const std::string& png_path) {
  std::string previous;
  std::string current;
  const bool settled = spin_until([&] {
    previous = std::move(current);
    // Captures a few frames apart: the loop runs until the picture stops changing.
    spin_until([] { return false; }, std::chrono::milliseconds(150));
    current = capture(area);
    return !current.empty() && current == previous;
  });
  if (current.empty()) return false;
  std::ofstream(png_path, std::ios::binary) << current;
  return settled;
}

std::string fresh_dir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string screenshot_path(const std::string& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tq::session
