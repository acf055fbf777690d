// Whole messages from the window process, as the core takes them: each line of the input
// is one message body, framed and handed to a WindowHost (with fake handlers and a fake
// channel) that holds a dialog, the main window and the popover open (their ids 1, 2 and
// 3). Whatever the messages, nothing escapes the host, and a process it gives up on is
// killed, never merely forgotten.
#include <string>
#include <vector>

#include "app/channel_frame.h"
#include "app/window_host.h"
#include "fuzz_check.h"
#include "util/virtual_clock.h"

namespace {

using ojson = nlohmann::ordered_json;

struct FakeChannel final : tq::WindowChannel {
  tq::WindowChannelEvents events;
  bool* killed;
  FakeChannel(tq::WindowChannelEvents e, bool* k) : events(std::move(e)), killed(k) {}
  bool send(std::string bytes) override {
    // What the core writes is a frame its own reader takes.
    tq::FrameReader reader;
    reader.feed(bytes);
    TQ_FUZZ_CHECK(reader.next().has_value());
    return true;
  }
  void kill() override { *killed = true; }
};

struct FakeLauncher final : tq::WindowLauncher {
  FakeChannel* live = nullptr;
  bool killed = false;
  std::unique_ptr<tq::WindowChannel> start(tq::WindowChannelEvents events) override {
    auto channel = std::make_unique<FakeChannel>(std::move(events), &killed);
    live = channel.get();
    return channel;
  }
};

std::string framed(std::string_view body) {
  const auto n = static_cast<uint32_t>(body.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  frame.append(body);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = tq::fuzz::text(data, size);
  tq::VirtualClock clock{1'700'000'000'000};
  FakeLauncher launcher;
  std::vector<std::function<void()>> posted;
  tq::WindowHost host(clock, launcher, [&](std::function<void()> fn) { posted.push_back(std::move(fn)); });
  tq::WindowHostHandlers handlers;
  handlers.on_command = [](const std::string&, const ojson& args, auto reply) { reply(true, args); };
  handlers.on_popover_focus_lost = [] {};
  handlers.open_url = [](const std::string&) {};
  host.set_handlers(std::move(handlers));

  host.show_dialog({"Quit?", "Really?", {"Quit", "Cancel"}}, [](std::optional<std::string>) {});
  host.open_main_window("settings");
  host.show_popover(std::nullopt);
  TQ_FUZZ_CHECK(host.running());

  for (size_t at = 0; at <= input.size() && host.running();) {
    const size_t end = std::min(input.find('\n', at), input.size());
    const std::string_view body = input.substr(at, end - at);
    at = end + 1;
    if (body.empty()) continue;
    launcher.live->events.received(framed(body));
    // Replies are posted to the main thread; run them as its loop would.
    auto work = std::move(posted);
    posted.clear();
    for (auto& fn : work) fn();
  }
  TQ_FUZZ_CHECK(host.running() || launcher.killed);
  clock.wait_idle();
  return 0;
}
