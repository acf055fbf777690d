#pragma once
#include <string>

namespace tq {
// A random version-4 UUID in its lower-case text form, from the operating system's
// random source (through libsodium). Used for every idempotency key.
std::string new_uuid_v4();
}  // namespace tq
