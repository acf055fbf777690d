#pragma once
// The window process: GTK and WebKitGTK windows for the page (the popover, the main
// window) and the dialogs, shown as the core asks over the channel it was given (see
// app/window_host.h for the messages). It relays the page's commands to the core and the
// core's events and replies to the page, and sends its log records to the core's log. It
// trusts the channel's framing no more than the core does: a malformed message ends it.
// It exits when the channel ends; whether it is needed is the core's to decide.

namespace tq {

// Runs on the calling thread until the channel ends; the process's exit status.
int run_window_process(int channel_fd);

}  // namespace tq
