#pragma once
// The texts of the status item as the D-Bus tray protocols carry them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tq {

// A label as dbusmenu shows it: underscores mark access keys there, so each literal one is
// doubled.
std::string dbusmenu_label(std::string_view text);

// The tooltip's title and text: the time and the tooltip when a time is shown, otherwise
// the tooltip alone as the title.
std::pair<std::string, std::string> status_tooltip(const std::optional<std::string>& title,
                                                   const std::string& tooltip);

}  // namespace tq
