#pragma once
// Where the refresh token lives between runs (the user's keyring). Nothing else is stored.

#include <optional>
#include <string>

namespace tq {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The stored refresh token; nothing when there is none or the store cannot be read
  // (no keyring service, locked keyring, invalid data).
  virtual std::optional<std::string> load() = 0;
  // Creates or replaces the one item; nothing on success, else the failure's description
  // (which must not contain the token).
  virtual std::optional<std::string> store(const std::string& refresh_token) = 0;
  // Deletes the item; a missing item is no error.
  virtual void erase() = 0;
};

}  // namespace tq
