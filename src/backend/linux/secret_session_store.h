#pragma once
// The refresh token in the user's keyring through the Secret Service (gnome-keyring,
// KWallet): one item with the attributes service "com.tessaro.dorvik" and account
// "refresh_token". The calls block on D-Bus: never make them from the main thread.

#include "platform/session_store.h"

namespace tq {

class SecretSessionStore final : public SessionStore {
 public:
  // No service on the bus, a locked keyring (nothing prompts to unlock it) or data that
  // is not UTF-8 all read as no session.
  std::optional<std::string> load() override;
  std::optional<std::string> store(const std::string& refresh_token) override;
  void erase() override;
};

}  // namespace tq
