#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/screen_source.h"

namespace tq {

// Displays of known content. By default one 1440 x 900 point display captured at
// 2880 x 1800 pixels, filled with mid grey.
class FakeScreenSource final : public ScreenSource {
 public:
  struct FakeDisplay {
    Display bounds;
    uint32_t pixel_width = 0;   // native resolution; 0: the bounds' size
    uint32_t pixel_height = 0;
    std::array<uint8_t, 3> colour{128, 128, 128};
    // Draws the content instead of the plain colour when set.
    std::function<void(ScreenImage&)> paint;
    bool capture_fails = false;
  };

  FakeScreenSource() {
    FakeDisplay d;
    d.bounds = Display{1, 0, 0, 1440, 900};
    d.pixel_width = 2880;
    d.pixel_height = 1800;
    displays_.push_back(d);
  }

  bool preflight() override { return permission; }
  bool request_access() override {
    ++requests;
    permission = grant_on_request.load();
    return permission;
  }

  std::optional<std::vector<Display>> displays() override {
    std::lock_guard lk(m_);
    if (list_fails) return std::nullopt;
    std::vector<Display> out;
    for (const FakeDisplay& d : displays_) out.push_back(d.bounds);
    return out;
  }

  std::optional<ScreenImage> capture(const Display& display) override {
    std::lock_guard lk(m_);
    ++captures;
    capture_threads_.push_back(std::this_thread::get_id());
    for (const FakeDisplay& d : displays_) {
      if (d.bounds.id != display.id) continue;
      if (d.capture_fails) return std::nullopt;
      ScreenImage img(d.pixel_width ? d.pixel_width : uint32_t(d.bounds.width),
                    d.pixel_height ? d.pixel_height : uint32_t(d.bounds.height));
      if (d.paint) {
        d.paint(img);
      } else {
        img.fill(d.colour[0], d.colour[1], d.colour[2]);
      }
      return img;
    }
    return std::nullopt;
  }

  void set_displays(std::vector<FakeDisplay> displays) {
    std::lock_guard lk(m_);
    displays_ = std::move(displays);
  }
  // Threads that captured, in order.
  std::vector<std::thread::id> capture_threads() const {
    std::lock_guard lk(m_);
    return capture_threads_;
  }

  std::atomic<bool> permission = true;
  std::atomic<bool> grant_on_request = true;
  std::atomic<int> requests = 0;
  std::atomic<bool> list_fails = false;
  std::atomic<int> captures = 0;

 private:
  mutable std::mutex m_;
  std::vector<FakeDisplay> displays_;
  std::vector<std::thread::id> capture_threads_;
};

}  // namespace tq
