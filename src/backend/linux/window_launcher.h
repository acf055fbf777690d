#pragma once
// Starts the window process: the program `tessaro-dorvik-windows` beside the agent, given
// its end of a fresh socketpair as fd 3 ("--channel-fd 3"). The core's end is close-on-exec
// and only takes bytes written by that child. Dropping the channel closes it, and the
// child, which exits when the channel ends, is reaped when it does, or killed when it has
// not after a grace period. Main thread only.

#include <filesystem>
#include <memory>

#include "app/window_host.h"

namespace tq {

class ProcessWindowLauncher final : public WindowLauncher {
 public:
  explicit ProcessWindowLauncher(std::filesystem::path program) : program_(std::move(program)) {}
  std::unique_ptr<WindowChannel> start(WindowChannelEvents events) override;

 private:
  const std::filesystem::path program_;
};

// The window program installed beside `agent` (the running binary).
std::filesystem::path window_program_beside(const std::filesystem::path& agent);

}  // namespace tq
