#include "app/display_text.h"

namespace tq {

std::string display_text(const OpError& e) {
  switch (e.kind) {
    case OpError::Kind::kNetwork:
      return e.code == op_code::kStartUnreachable ? kStartUnreachableText : kNetworkText;
    case OpError::Kind::kSessionEnded: return kSessionEndedText;
    case OpError::Kind::kRejected: return e.detail;
    case OpError::Kind::kRefused: break;
  }
  if (e.code == op_code::kAlreadyRunning) return "The timer is already running.";
  if (e.code == op_code::kNoPolicy) return "No policy loaded";
  if (e.code == op_code::kOtherDevice) return "That timer is running on another device. Stop it there, or stop it here.";
  if (e.code == op_code::kUnknownSetting) return "Unknown setting";
  if (e.code == op_code::kNoScreenshot) return "No screenshot to delete";
  if (e.code == op_code::kNoUpdate) return kNoUpdateText;
  if (e.code == op_code::kUpdateFailed) return kInstallFailedText;
  if (e.code == op_code::kUpdateByPackage) return kUpdateByPackageText;
  if (e.code == op_code::kNotAllowed) return "Not allowed";
  return e.detail.empty() ? e.code : e.detail;  // kLoginItem: the platform's words
}

}  // namespace tq
