// Operations whose server side is not wired yet; they behave as if the server were
// unreachable.
#include "tracker/tracker.h"

namespace tq {
namespace {
const std::string kUnreachable = "Can't reach the server";
}
bool Tracker::bootstrap() { set_online(false); return false; }
std::optional<std::string> Tracker::sign_in(const std::string&, const std::string&) { return kUnreachable; }
std::optional<std::string> Tracker::accept_policy() { return kUnreachable; }
void Tracker::sign_out() { go_signed_out(std::nullopt); }
std::optional<std::string> Tracker::refresh_data() { return kUnreachable; }
Result<nlohmann::json, std::string> Tracker::pass_through(const std::string&, const std::string&,
                                                         const std::optional<nlohmann::json>&) {
  return err(kUnreachable);
}
void Tracker::note_failure(const ApiError&) {}
void Tracker::go_signed_out(std::optional<std::string> notice) {
  edit([&](Snapshot& s) {
    s.phase = Phase::kSignedOut;
    s.user.reset();
    s.running.reset();
    s.recovery.reset();
    s.projects.clear();
    s.notice = std::move(notice);
  });
}
std::optional<std::string> Tracker::start_timer(const std::string&) { return kUnreachable; }
std::optional<std::string> Tracker::stop_timer() { return std::nullopt; }
std::optional<std::string> Tracker::switch_project(const std::string&) { return kUnreachable; }
std::optional<std::string> Tracker::set_pinned(const std::string&, bool) { return kUnreachable; }
void Tracker::stop_locally(const std::string&, const std::string&) {}
void Tracker::heartbeat_tick() {}
Tracker::SyncOutcome Tracker::sync_offline() { return SyncOutcome::kNothing; }
std::optional<std::string> Tracker::resume_recovered() { return std::nullopt; }
std::optional<std::string> Tracker::stop_recovered() { return std::nullopt; }
Result<std::string, std::string> Tracker::add_manual_time(const ojson&) { return err(kUnreachable); }
void Tracker::flush_manual_queue() {}
}  // namespace tq
