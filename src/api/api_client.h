#pragma once
// The one HTTP client of the process: every exchange with the server goes through it.

#include <atomic>
#include <cstdint>
#include <string>

namespace tq {

struct ApiConfig {
  std::string base_url;  // https (plain http only to loopback), host only, no trailing slash
};

class ApiClient {
 public:
  explicit ApiClient(ApiConfig config) : config_(std::move(config)) {}

  // Server clock minus local clock in ms, as last measured from a Date header; 0 until then.
  int64_t server_offset_ms() const { return server_offset_ms_.load(std::memory_order_relaxed); }

 private:
  const ApiConfig config_;
  std::atomic<int64_t> server_offset_ms_{0};
};

}  // namespace tq
