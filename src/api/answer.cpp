#include "api/answer.h"

#include <string>

#include "util/json_depth.h"
#include "util/utf8.h"

namespace tq {

nlohmann::json parse_answer_body(std::string_view raw) {
  if (raw.empty()) return nullptr;
  // Answers nest a few levels; api_call hands them on to the page, and writing one out
  // recurses once per level.
  constexpr int kMaxDepth = 128;
  nlohmann::json value = parse_json_within_depth<nlohmann::json>(utf8_lossy(raw), kMaxDepth);
  if (value.is_discarded()) return nullptr;
  return value;
}

ApiResult<nlohmann::json> classify_answer(uint16_t status, nlohmann::json value) {
  if (status >= 200 && status <= 299) return value;
  const bool has_error_key = value.is_object() && value.contains("error");
  if ((status >= 500 && status <= 599) || (status == 429 && !has_error_key))
    return err(ApiError::network("server error " + std::to_string(status)));
  std::string code = "error";
  std::string message = "Request failed";
  if (value.is_object()) {
    if (auto it = value.find("error"); it != value.end() && it->is_string()) code = it->get<std::string>();
    if (auto it = value.find("message"); it != value.end() && it->is_string()) message = it->get<std::string>();
  }
  return err(ApiError::rejected(std::move(code), std::move(message), status));
}

}  // namespace tq
