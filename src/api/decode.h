#pragma once
// Decoding of the server's answers into wire records.
//
// Rules for every record: the value must be an object; keys the record does not list are
// ignored; a missing required key or a value of the wrong JSON type fails; optional keys
// may be missing or null; keys with a default take it when missing, but null is refused;
// integers must fit their width and sign, fractions are refused. Duplicate keys never
// reach here: the parser keeps the last occurrence.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_error.h"
#include "api/records.h"
#include "util/result.h"

namespace tq {

// The decoding error is a description for logs ("missing field `week_seconds`").
template <typename T>
Result<T, std::string> decode(const nlohmann::json& j);

template <> Result<nlohmann::json, std::string> decode(const nlohmann::json& j);  // as is, null included
template <> Result<Tokens, std::string> decode(const nlohmann::json& j);
template <> Result<LoginResponse, std::string> decode(const nlohmann::json& j);
template <> Result<Me, std::string> decode(const nlohmann::json& j);
template <> Result<WorkspaceRef, std::string> decode(const nlohmann::json& j);
template <> Result<Policy, std::string> decode(const nlohmann::json& j);
template <> Result<RegisterResponse, std::string> decode(const nlohmann::json& j);
template <> Result<DeviceRef, std::string> decode(const nlohmann::json& j);
template <> Result<Project, std::string> decode(const nlohmann::json& j);
template <> Result<std::vector<Project>, std::string> decode(const nlohmann::json& j);
template <> Result<ProjectRules, std::string> decode(const nlohmann::json& j);
template <> Result<Entry, std::string> decode(const nlohmann::json& j);
template <> Result<OpenEntry, std::string> decode(const nlohmann::json& j);
template <> Result<Totals, std::string> decode(const nlohmann::json& j);
template <> Result<SyncResponse, std::string> decode(const nlohmann::json& j);
template <> Result<SyncInfo, std::string> decode(const nlohmann::json& j);
template <> Result<Presigned, std::string> decode(const nlohmann::json& j);
template <> Result<Upload, std::string> decode(const nlohmann::json& j);

// An answer of the server as the record T: errors pass through, a value that does not fit
// becomes kNetwork "unexpected response: <decoding error>" (the user sees "Can't reach
// the server").
template <typename T>
ApiResult<T> decode_answer(ApiResult<nlohmann::json> answer) {
  if (!answer) return err(std::move(answer.error()));
  auto decoded = decode<T>(*answer);
  if (!decoded) return err(ApiError::network("unexpected response: " + decoded.error()));
  return std::move(decoded).value();
}

}  // namespace tq
