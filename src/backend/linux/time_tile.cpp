#include "backend/linux/time_tile.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "backend/linux/main_thread.h"
#include "util/log.h"
#include "util/thread_name.h"

namespace tq {
namespace {

constexpr uint64_t kCallTimeoutUs = 5'000'000;  // a set-up call the bus does not answer
constexpr Nanos kFirstRetry = std::chrono::seconds(1);
constexpr Nanos kLastRetry = std::chrono::seconds(30);

std::string error_text(int r) { return std::strerror(r < 0 ? -r : r); }

uint64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
}

}  // namespace

struct TimeTile::Bus {
  sd_bus* bus = nullptr;
  sd_bus_slot* item = nullptr;
  sd_bus_slot* menu = nullptr;
  sd_bus_slot* menu_signals = nullptr;
  ~Bus() {
    sd_bus_slot_unref(menu_signals);
    sd_bus_slot_unref(menu);
    sd_bus_slot_unref(item);
    if (bus != nullptr) sd_bus_close_unref(bus);
  }
};

TimeTile::TimeTile(Clock& clock, Names names, Events events, std::shared_ptr<ArgbPixmaps> argb)
    : clock_(clock),
      names_(std::move(names)),
      events_(std::move(events)),
      props_(std::make_shared<SniProps>(names_.id, names_.title, names_.order, std::move(argb))),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

TimeTile::~TimeTile() {
  *alive_ = false;  // main thread, as are the events it guards
  thread_.request_stop();
  wake();
  clock_.notify();
  thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void TimeTile::set_pixmaps(const Pixmaps& pixmaps) {
  if (props_->set_pixmaps(pixmaps)) emit("NewIcon");
}

void TimeTile::set_tooltip(const std::string& title, const std::string& text) {
  if (props_->set_tooltip(title, text)) emit("NewToolTip");
}

void TimeTile::allow_registration() {
  std::lock_guard lock(bus_m_);
  registration_allowed_ = true;
  if (bus_) register_now();
}

void TimeTile::wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
    // Full only when the thread already has a wake-up pending.
  }
}

void TimeTile::emit(const char* signal) {
  std::lock_guard lock(bus_m_);
  if (!bus_) return;  // the host reads the picture when the tile registers
  const int r = sd_bus_emit_signal(bus_->bus, kItemPath, kItemInterface, signal, nullptr);
  if (r < 0) {
    wake();  // the thread finds the connection ended
    return;
  }
  // A write the socket could not take whole waits for the thread to finish it.
  if (sd_bus_get_events(bus_->bus) & POLLOUT) wake();
}

void TimeTile::register_now() {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_->bus, &call, kWatcherName, kWatcherPath, kWatcherName,
                                         "RegisterStatusNotifierItem");
  // By path: the watcher takes the caller's unique name with it, so no host has to look a
  // name up while the item may still be settling (GNOME's extension refused items then).
  if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
  if (r >= 0) r = sd_bus_message_append(call, "s", kItemPath);
  if (r >= 0) r = sd_bus_call_async(bus_->bus, nullptr, call, on_registered, this, kCallTimeoutUs);
  sd_bus_message_unref(call);
  if (r < 0) {
    log::warn(log::kTray, "could not register a time tile: {}", error_text(r));
    return;
  }
  registration_sent_ = true;
  wake();  // the thread waits for the answer
}

int TimeTile::on_registered(sd_bus_message* reply, void*, sd_bus_error*) {
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  // No watcher is logged by the status item; this is a watcher that said no.
  if (error != nullptr && !sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN)) {
    log::error(log::kTray, "the tray refused the time tile: {}", error->name ? error->name : "");
  }
  return 0;
}

int TimeTile::on_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                          void* data, sd_bus_error* error) {
  auto* self = static_cast<TimeTile*>(data);
  int r = 0;
  {
    std::lock_guard lock(self->props_->m);
    const auto v = property_value(*self->props_, property);
    if (!v) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "No such property");
    r = append_value(reply, *v, *self->props_->argb);
  }
  // A read once we asked the watcher is the host's: its answer may come after the read.
  if (r >= 0 && std::strcmp(property, "IconPixmap") == 0 && self->registration_sent_.load() &&
      !self->shown_.exchange(true)) {
    defer_to_main([alive = self->alive_, shown = self->events_.shown] {
      if (*alive && shown) shown();
    });
  }
  return r;
}

int TimeTile::on_method(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<TimeTile*>(data);
  const char* member = sd_bus_message_get_member(m);
  if (sd_bus_message_has_signature(m, "ii") &&
      (std::strcmp(member, "Activate") == 0 || std::strcmp(member, "SecondaryActivate") == 0 ||
       std::strcmp(member, "ContextMenu") == 0)) {
    int32_t x = 0;
    int32_t y = 0;
    const int r = sd_bus_message_read(m, "ii", &x, &y);
    if (r < 0) return r;
    defer_to_main([alive = self->alive_, click = self->events_.click, x, y] {
      if (*alive && click) click(x, y);
    });
  }
  return sd_bus_reply_method_return(m, nullptr);
}

namespace {

// What a passed-on menu call answers to: the host's call, kept until the item answered.
void unref_message(void* m) { sd_bus_message_unref(static_cast<sd_bus_message*>(m)); }

int on_menu_reply(sd_bus_message* reply, void* data, sd_bus_error*) {
  sd_bus_message* call = static_cast<sd_bus_message*>(data);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) return sd_bus_reply_method_error(call, error);
  sd_bus_message* answer = nullptr;
  int r = sd_bus_message_new_method_return(call, &answer);
  if (r >= 0) r = sd_bus_message_rewind(reply, 1);
  if (r >= 0) r = sd_bus_message_copy(answer, reply, 1);
  if (r >= 0) r = sd_bus_send(nullptr, answer, nullptr);
  sd_bus_message_unref(answer);
  return r < 0 ? r : 1;
}

}  // namespace

int TimeTile::on_menu_call(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<TimeTile*>(data);
  uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
  sd_bus* bus = sd_bus_message_get_bus(m);
  sd_bus_message* passed = nullptr;
  int r = sd_bus_message_new_method_call(bus, &passed, self->names_.menu_owner.c_str(), kItemMenuPath,
                                         sd_bus_message_get_interface(m), sd_bus_message_get_member(m));
  if (r >= 0) r = sd_bus_message_rewind(m, 1);
  if (r >= 0) r = sd_bus_message_copy(passed, m, 1);
  sd_bus_slot* slot = nullptr;
  if (r >= 0) r = sd_bus_call_async(bus, &slot, passed, on_menu_reply, sd_bus_message_ref(m), kCallTimeoutUs);
  sd_bus_message_unref(passed);
  if (r < 0) {
    if (slot == nullptr) sd_bus_message_unref(m);  // the reference the slot would have dropped
    return r;
  }
  sd_bus_slot_set_destroy_callback(slot, unref_message);
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
  return 1;
}

int TimeTile::on_menu_signal(sd_bus_message* m, void*, sd_bus_error*) {
  sd_bus* bus = sd_bus_message_get_bus(m);
  sd_bus_message* signal = nullptr;
  int r = sd_bus_message_new_signal(bus, &signal, kItemMenuPath, kMenuInterface, sd_bus_message_get_member(m));
  if (r >= 0) r = sd_bus_message_rewind(m, 1);
  if (r >= 0) r = sd_bus_message_copy(signal, m, 1);
  if (r >= 0) r = sd_bus_send(bus, signal, nullptr);
  sd_bus_message_unref(signal);
  return 0;
}

std::unique_ptr<TimeTile::Bus> TimeTile::connect(std::string* error) {
#define TQ_TILE_PROPERTY(name, signature) SD_BUS_PROPERTY(name, signature, on_property, 0, 0)
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      TQ_TILE_PROPERTY("Category", "s"),
      TQ_TILE_PROPERTY("Id", "s"),
      TQ_TILE_PROPERTY("Title", "s"),
      TQ_TILE_PROPERTY("Status", "s"),
      TQ_TILE_PROPERTY("WindowId", "i"),
      TQ_TILE_PROPERTY("IconName", "s"),
      TQ_TILE_PROPERTY("IconPixmap", "a(iiay)"),
      TQ_TILE_PROPERTY("OverlayIconName", "s"),
      TQ_TILE_PROPERTY("OverlayIconPixmap", "a(iiay)"),
      TQ_TILE_PROPERTY("AttentionIconName", "s"),
      TQ_TILE_PROPERTY("AttentionIconPixmap", "a(iiay)"),
      TQ_TILE_PROPERTY("AttentionMovieName", "s"),
      TQ_TILE_PROPERTY("IconThemePath", "s"),
      TQ_TILE_PROPERTY("ToolTip", "(sa(iiay)ss)"),
      TQ_TILE_PROPERTY("ItemIsMenu", "b"),
      TQ_TILE_PROPERTY("Menu", "o"),
      TQ_TILE_PROPERTY("XAyatanaLabel", "s"),
      TQ_TILE_PROPERTY("XAyatanaLabelGuide", "s"),
      TQ_TILE_PROPERTY("XAyatanaOrderingIndex", "u"),
      SD_BUS_METHOD("ContextMenu", "ii", "", on_method, 0),
      SD_BUS_METHOD("Activate", "ii", "", on_method, 0),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", on_method, 0),
      SD_BUS_METHOD("Scroll", "is", "", on_method, 0),
      SD_BUS_METHOD("ProvideXdgActivationToken", "s", "", on_method, 0),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL("NewStatus", "s", 0),
      SD_BUS_SIGNAL("XAyatanaNewLabel", "ss", 0),
      SD_BUS_VTABLE_END,
  };
#undef TQ_TILE_PROPERTY
  auto b = std::make_unique<Bus>();
  int r = sd_bus_open_user(&b->bus);
  if (r < 0) {
    b->bus = nullptr;
    *error = "no session bus: " + error_text(r);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(b->bus, kCallTimeoutUs);
  r = sd_bus_request_name(b->bus, names_.bus_name.c_str(), 0);
  if (r < 0) {
    *error = "the bus name " + names_.bus_name + " was not given: " + error_text(r);
    return nullptr;
  }
  if ((r = sd_bus_add_object_vtable(b->bus, &b->item, kItemPath, kItemInterface, kVtable, this)) < 0 ||
      (r = sd_bus_add_object(b->bus, &b->menu, kItemMenuPath, on_menu_call, this)) < 0 ||
      (r = sd_bus_match_signal(b->bus, &b->menu_signals, names_.menu_owner.c_str(), kItemMenuPath, kMenuInterface,
                               nullptr, on_menu_signal, this)) < 0) {
    *error = "could not export the tile: " + error_text(r);
    return nullptr;
  }
  return b;
}

bool TimeTile::serve(std::stop_token stop) {
  for (;;) {
    pollfd fds[2] = {{-1, 0, 0}, {wake_fd_, POLLIN, 0}};
    uint64_t until = UINT64_MAX;
    {
      std::lock_guard lock(bus_m_);
      sd_bus* bus = bus_->bus;
      for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return false;
        if (r == 0) break;
      }
      const int events = sd_bus_get_events(bus);
      if (events < 0) return false;
      fds[0].fd = sd_bus_get_fd(bus);
      fds[0].events = static_cast<short>(events);
      sd_bus_get_timeout(bus, &until);
    }
    int timeout_ms = -1;
    if (until != UINT64_MAX) {
      const uint64_t now = monotonic_us();
      timeout_ms = until <= now ? 0 : int(std::min<uint64_t>((until - now + 999) / 1000, 60'000));
    }
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return false;
    if (fds[1].revents & POLLIN) {
      uint64_t n = 0;
      if (read(wake_fd_, &n, sizeof n) < 0) {
        // Another wake-up took it.
      }
    }
    if (stop.stop_requested()) return true;
  }
}

void TimeTile::run(std::stop_token stop) {
  name_this_thread("tray-tile");
  Nanos retry = kFirstRetry;
  bool lost = false;          // the connection ended once: coming back is news
  bool failure_logged = false;
  while (!stop.stop_requested()) {
    std::string error;
    std::unique_ptr<Bus> bus = connect(&error);
    if (!bus) {
      if (!failure_logged) {
        log::warn(log::kTray, "could not show the time beside the status item: {}; trying again", error);
        failure_logged = true;
      }
      if (!clock_.sleep_for(retry, stop)) break;
      retry = std::min(retry * 2, kLastRetry);
      continue;
    }
    retry = kFirstRetry;
    failure_logged = false;
    {
      std::lock_guard lock(bus_m_);
      bus_ = std::move(bus);
      if (registration_allowed_) register_now();
    }
    connected_ = true;
    if (lost) {
      defer_to_main([alive = alive_, rejoined = events_.rejoined] {
        if (*alive && rejoined) rejoined();
      });
    }
    const bool stopped = serve(stop);
    connected_ = false;
    {
      std::lock_guard lock(bus_m_);
      bus_.reset();
      registration_sent_ = false;
      shown_ = false;
    }
    if (stopped) break;
    log::warn(log::kTray, "a time tile lost its connection to the session bus; connecting again");
    lost = true;
    if (!clock_.sleep_for(retry, stop)) break;
  }
}

}  // namespace tq
