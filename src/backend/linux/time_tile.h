#pragma once
// One time tile beside the status item: an org.kde.StatusNotifierItem on a session-bus
// connection of its own (sd-bus), so that it comes and goes with the time. Its thread
// connects, answers the host's reads and calls, and reconnects on a back-off when the
// connection fails or ends; the thread that draws a new picture signals it straight onto
// the connection. So a second's new picture wakes the drawing thread and this one, and no
// main loop. The tile's menu is the item's: calls to it are passed on to the item's
// connection and its signals passed back.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "backend/linux/sni_properties.h"
#include "util/clock.h"

namespace tq {

class TimeTile {
 public:
  struct Events {
    std::function<void(int, int)> click;  // main thread
    std::function<void()> shown;          // main thread: the host read the picture once registration was asked
    std::function<void()> rejoined;       // main thread: connected again after the connection ended
  };
  struct Names {
    std::string bus_name;    // "org.kde.StatusNotifierItem-PID-N"
    std::string menu_owner;  // the unique name of the connection the item's menu is on
    std::string id, title;   // distinct per tile, in the row's order
    uint32_t order = 0;      // XAyatanaOrderingIndex
  };

  TimeTile(Clock& clock, Names names, Events events, std::shared_ptr<ArgbPixmaps> argb);
  // Closes the connection (the bus drops the name, the host the tile) and joins the thread.
  // Main thread.
  ~TimeTile();
  TimeTile(const TimeTile&) = delete;
  TimeTile& operator=(const TimeTile&) = delete;

  // Under the StatusNotifierItem's lock, from the main thread or the one drawing the time.
  void set_pixmaps(const Pixmaps& pixmaps);
  void set_tooltip(const std::string& title, const std::string& text);
  // Registers with the watcher now, or as soon as the tile is connected. Main thread.
  void allow_registration();

  // Whether the tile has a connection now (for tests and the log).
  bool connected() const { return connected_.load(); }

 private:
  struct Bus;
  void run(std::stop_token stop);
  // Connects, takes the bus name and exports the objects; null when any of that failed,
  // with the reason in `error`.
  std::unique_ptr<Bus> connect(std::string* error);
  // Serves until the connection ends (false) or a stop is asked (true).
  bool serve(std::stop_token stop);
  void emit(const char* signal);
  // Under bus_m_: asks the watcher to register the tile.
  void register_now();
  void wake();

  static int on_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                         void* self, sd_bus_error*);
  static int on_method(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_registered(sd_bus_message* reply, void* self, sd_bus_error*);
  static int on_menu_call(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_menu_signal(sd_bus_message* m, void* self, sd_bus_error*);

  Clock& clock_;
  const Names names_;
  const Events events_;
  const std::shared_ptr<SniProps> props_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread only
  int wake_fd_ = -1;
  // Guards the connection: sd-bus is not thread-safe, and both the drawing thread and the
  // tile's thread use it.
  std::mutex bus_m_;
  std::unique_ptr<Bus> bus_;          // GUARDED_BY(bus_m_)
  bool registration_allowed_ = false;  // GUARDED_BY(bus_m_)
  std::atomic<bool> registration_sent_{false};
  std::atomic<bool> shown_{false};
  std::atomic<bool> connected_{false};
  std::jthread thread_;
};

}  // namespace tq
