#pragma once
// Names the calling thread for the system's tools (top -H, /proc/PID/task/*/comm), so the
// footprint benchmark can tell which of the agent's threads wake up. At most 15 bytes are
// kept; elsewhere than Linux and macOS it does nothing.

#include <string_view>

namespace tq {

void name_this_thread(std::string_view name);

}  // namespace tq
