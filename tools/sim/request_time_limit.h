#pragma once
namespace tq::sim {
// Every request's real time limit (and connect limit) at most `ms`; 0 leaves them.
void cap_request_time_limit(long ms);
}  // namespace tq::sim
