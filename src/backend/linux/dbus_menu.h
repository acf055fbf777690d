#pragma once
// The status item's menu, exported as com.canonical.dbusmenu (libdbusmenu-glib) on the
// session bus. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"

typedef struct _DbusmenuServer DbusmenuServer;

namespace tq {

class DbusMenu {
 public:
  // `on_item` gets the id of an activated entry; disabled entries never report.
  DbusMenu(const std::string& object_path, std::function<void(const std::string& id)> on_item);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Replaces the whole menu (a no-op when it equals the current one).
  void set(const std::vector<MenuNode>& items);
  const std::string& object_path() const { return path_; }

 private:
  std::string path_;
  std::function<void(const std::string&)> on_item_;
  std::vector<MenuNode> current_;
  bool has_menu_ = false;
  DbusmenuServer* server_;
};

}  // namespace tq
