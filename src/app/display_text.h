#pragma once
// The words the user reads for an operation's error.

#include <string>

#include "tracker/op_error.h"

namespace tq {

inline constexpr const char* kStartUnreachableText =
    "Can't reach the server, so the timer didn't start. Check your connection and try again.";
inline constexpr const char* kNoUpdateText = "No update available";
inline constexpr const char* kInstallFailedText = "The update couldn't be installed. Try again later.";
inline constexpr const char* kUpdateByPackageText =
    "This copy is installed by the system's package manager. The update will come through your software updates.";

std::string display_text(const OpError& e);

}  // namespace tq
