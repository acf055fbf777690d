#pragma once
// The records the crash writer writes, so tests can tell which write a file holds.
#include <string>

#include "queue/manual_queue.h"
#include "state/settings.h"
#include "tracker/offline_buffer.h"
#include "util/rfc3339.h"

namespace tq::test {

inline Settings crash_settings_record(long n) {
  Settings s = Settings::no_file_defaults();
  s.email = "user" + std::to_string(n) + "@example.com";
  s.device_id = std::string(static_cast<size_t>(n % 97) * 13, 'd');  // sizes vary
  s.autostart = n % 2 == 0;
  return s;
}

// The offline buffer after its n-th appended heartbeat (n counts from 1).
inline Heartbeat crash_heartbeat(long i) {
  Heartbeat h;
  h.entry_id = "e1";
  h.client_time = format_rfc3339_ms(1'714'557'600'000 + i * 60'000);
  h.keyboard_count = static_cast<uint32_t>(i);
  h.top_app = i % 3 == 0 ? std::optional<std::string>("Terminal") : std::nullopt;
  return h;
}

// The n-th manual entry queued (n counts from 0); bodies vary in size and hold text
// outside ASCII, as notes typed by people do.
inline QueuedEntry crash_queued_entry(long n) {
  ojson body{{"project_id", "p" + std::to_string(n % 5)},
             {"started_at", format_rfc3339_ms(1'714'557'600'000 + n * 3'600'000)},
             {"note", "Überstunden – " + std::string(static_cast<size_t>(n % 41) * 7, 'n')},
             {"duration_seconds", 60 * (n + 1)}};
  return QueuedEntry{"idem-" + std::to_string(n), std::move(body), format_rfc3339_ms(1'714'600'000'000 + n), std::nullopt};
}

}  // namespace tq::test
