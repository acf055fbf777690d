#include "api/api_error.h"

namespace tq {

ApiError ApiError::network(std::string detail) {
  ApiError e;
  e.kind = Kind::kNetwork;
  e.detail = std::move(detail);
  return e;
}

ApiError ApiError::session_ended() {
  ApiError e;
  e.kind = Kind::kSessionEnded;
  return e;
}

ApiError ApiError::rejected(std::string code, std::string message, uint16_t status) {
  ApiError e;
  e.kind = Kind::kRejected;
  e.code = std::move(code);
  e.message = std::move(message);
  e.status = status;
  return e;
}

std::string ApiError::display_text() const {
  switch (kind) {
    case Kind::kNetwork: return kNetworkText;
    case Kind::kSessionEnded: return kSessionEndedText;
    case Kind::kRejected: return message;
  }
  return kNetworkText;
}

}  // namespace tq
