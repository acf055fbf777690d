#pragma once
// How an HTTP answer of the API becomes a JSON value or an ApiError.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_error.h"

namespace tq {

// The body read as UTF-8 (invalid sequences replaced) and parsed as JSON; an empty body
// or one that is not JSON (nested more than 128 levels deep counts) is null, which is no
// error.
nlohmann::json parse_answer_body(std::string_view raw);

// 2xx: the value. 5xx, and 429 without an "error" key: kNetwork "server error <status>".
// Any other status: kRejected with the body's "error" and "message" when they are JSON
// strings, else "error" and "Request failed".
ApiResult<nlohmann::json> classify_answer(uint16_t status, nlohmann::json value);

}  // namespace tq
