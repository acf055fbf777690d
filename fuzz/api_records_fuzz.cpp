// Server answers through the client's own path: the body parsed as the client parses it,
// classified as a 2xx (or an error status), then decoded as one wire record. The first
// byte picks the record (its value modulo the number of cases); the rest is the body.
// The answer as api_call hands it on, written out and read back, is the same; a decoded
// record, written as JSON and decoded again, comes back the same.
#include <vector>

#include "api/answer.h"
#include "api/decode.h"
#include "fuzz_check.h"

namespace {

using nlohmann::json;

template <typename T>
json record_json(const T& r) {
  return json::parse(tq::to_json(r).dump(-1, ' ', false, tq::ojson::error_handler_t::replace));
}

json record_json(const std::vector<tq::Project>& projects) {
  json out = json::array();
  for (const auto& p : projects) out.push_back(record_json(p));
  return out;
}

template <typename T>
void answer_as(std::string_view body) {
  tq::ApiResult<json> answer = tq::classify_answer(200, tq::parse_answer_body(body));
  TQ_FUZZ_CHECK(answer);
  // api_call hands the answer on to the page as it is.
  TQ_FUZZ_CHECK(json::parse(answer->dump()) == *answer);
  const tq::ApiResult<T> r = tq::decode_answer<T>(std::move(answer));
  if (!r) {
    TQ_FUZZ_CHECK(r.error().is_network());
    return;
  }
  const auto again = tq::decode<T>(record_json(*r));
  TQ_FUZZ_CHECK(again && *again == *r);
}

// An answer with an error status: the error the user would see.
void error_answer(uint8_t status_byte, std::string_view body) {
  const uint16_t status = static_cast<uint16_t>(400 + status_byte % 200);
  const auto r = tq::classify_answer(status, tq::parse_answer_body(body));
  TQ_FUZZ_CHECK(!r);
  (void)r.error().display_text();
}

using Case = void (*)(std::string_view);
constexpr Case kCases[] = {
    answer_as<tq::Tokens>,       answer_as<tq::LoginResponse>, answer_as<tq::Me>,
    answer_as<tq::WorkspaceRef>, answer_as<tq::Policy>,        answer_as<tq::RegisterResponse>,
    answer_as<tq::DeviceRef>,    answer_as<tq::Project>,       answer_as<std::vector<tq::Project>>,
    answer_as<tq::ProjectRules>, answer_as<tq::Entry>,         answer_as<tq::OpenEntry>,
    answer_as<tq::Totals>,       answer_as<tq::SyncResponse>,  answer_as<tq::SyncInfo>,
    answer_as<tq::Presigned>,    answer_as<tq::Upload>,
};
constexpr size_t kCaseCount = std::size(kCases) + 1;  // the last one is an error status

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pick = data[0] % kCaseCount;
  std::string_view body = tq::fuzz::text(data + 1, size - 1);
  if (pick < std::size(kCases)) {
    kCases[pick](body);
  } else if (!body.empty()) {
    error_answer(static_cast<uint8_t>(body[0]), body.substr(1));
  }
  return 0;
}
