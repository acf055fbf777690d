#pragma once
// The one error of the core's operations: what failed and why, in codes. The app turns it
// into the words the user reads (app/display_text.h); nothing below the app builds
// display text for an error.

#include <string>

#include "api/api_error.h"
#include "util/result.h"

namespace tq {

struct OpError {
  enum class Kind {
    kNetwork,       // the server could not be reached; `detail` is for logs only
    kSessionEnded,  // the session is over; the user is signed out
    kRejected,      // the server refused: `code` is its code, `detail` its message
    kRefused,       // the agent refused before asking the server: `code` says why
  };
  Kind kind = Kind::kRefused;
  std::string code;
  std::string detail;

  static OpError from(const ApiError& e);
  static OpError refused(std::string code, std::string detail = {}) {
    return OpError{Kind::kRefused, std::move(code), std::move(detail)};
  }
  // A network failure with a code naming what could not happen (for its own words).
  static OpError unreachable(std::string code, std::string detail = {}) {
    return OpError{Kind::kNetwork, std::move(code), std::move(detail)};
  }
  bool is_network() const { return kind == Kind::kNetwork; }
  bool operator==(const OpError&) const = default;
};

// Codes of refusals and of network failures with words of their own.
namespace op_code {
inline constexpr const char* kAlreadyRunning = "already_running";
inline constexpr const char* kNoPolicy = "no_policy";
inline constexpr const char* kOtherDevice = "other_device";
inline constexpr const char* kUnknownSetting = "unknown_setting";
inline constexpr const char* kLoginItem = "login_item";  // detail: the platform's words
inline constexpr const char* kNoScreenshot = "no_screenshot";
inline constexpr const char* kNoUpdate = "no_update";
inline constexpr const char* kUpdateFailed = "update_failed";
inline constexpr const char* kUpdateByPackage = "update_by_package";  // the package manager updates this copy
inline constexpr const char* kNotAllowed = "not_allowed";
inline constexpr const char* kStartUnreachable = "start_unreachable";
}  // namespace op_code

using OpStatus = Result<void, OpError>;
template <typename T>
using OpResult = Result<T, OpError>;

}  // namespace tq
