#include "tracker/op_error.h"

namespace tq {

OpError OpError::from(const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::kNetwork: return OpError{Kind::kNetwork, "network", e.detail};
    case ApiError::Kind::kSessionEnded: return OpError{Kind::kSessionEnded, "session_ended", {}};
    case ApiError::Kind::kRejected: return OpError{Kind::kRejected, e.code, e.message};
  }
  return OpError{Kind::kNetwork, "network", e.detail};
}

}  // namespace tq
