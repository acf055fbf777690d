#pragma once
// Operation results as the words the user would read, for comparing in tests.

#include <optional>
#include <string>

#include "app/display_text.h"
#include "tracker/op_error.h"

namespace tq::test {

inline std::optional<std::string> text(const OpStatus& s) {
  if (s) return std::nullopt;
  return display_text(s.error());
}

template <typename T>
Result<T, std::string> text(OpResult<T> r) {
  if (!r) return err(display_text(r.error()));
  return std::move(r).value();
}

}  // namespace tq::test
