#include "statusitem/status_item.h"

#include "statusitem/icon_state.h"
#include "statusitem/panel_text.h"

namespace tq {

std::vector<MenuNode> menu_nodes(const Menu& menu) {
  std::vector<MenuNode> nodes;
  for (const MenuEntry& e : menu) {
    MenuNode n;
    n.id = e.id;
    n.text = e.text;
    n.enabled = e.enabled;
    n.separator = e.kind == MenuEntry::Kind::kSeparator;
    n.items = menu_nodes(e.children);
    nodes.push_back(std::move(n));
  }
  return nodes;
}

StatusItemView StatusItem::view(const Snapshot& s, int64_t now_ms, const PanelStyle& style, bool with_menu) {
  StatusItemView v;
  const IconState state = icon_state(s);
  v.icon_state = icon_state_name(state);
  const IconKey icon_key{state, style.symbolic, style.text_colour.r, style.text_colour.g, style.text_colour.b};
  if (auto it = icons_.find(icon_key); it != icons_.end()) {
    v.icon = it->second;
  } else {
    v.icon = PanelPictures::icon(state, style.symbolic, style.text_colour);
    icons_ = {{icon_key, v.icon}};
  }
  v.title = panel_text(s, now_ms);
  v.title_guide = panel_text_guide(s);
  if (v.title && !style.shows_label) {
    const bool running = s.running.has_value();
    const bool dark = dark_mode_.is_dark();
    for (const std::string& field : time_fields(*v.title)) v.time_tiles.push_back(pictures_.tile(field, running, dark));
  }
  v.tooltip = tooltip_text(s, now_ms);
  if (with_menu) v.menu = menu_nodes(build_menu(s, now_ms));
  return v;
}

void StatusItem::refresh(const Snapshot& s, bool with_menu) {
  {
    std::lock_guard lock(draw_m_);
    style_ = desktop_.status_item_panel();
    desktop_.update_status_item(view(s, clock_.now_ms(), *style_, with_menu));
  }
  // A timer that starts (or seconds switched on) must not wait for the minute to tick.
  const int64_t period = s.settings.menu_bar_seconds && s.phase == Phase::kRunning ? 1000 : 60'000;
  if (period != title_period_ms_) {
    title_period_ms_ = period;
    wake_.store(true);
    clock_.notify();
  }
}

void StatusItem::run_title_task(std::stop_token stop, std::function<TitleTiming()> timing, Latest latest) {
  auto carried_timing = [this, timing = std::move(timing)] {
    TitleTiming t = timing();
    t.carried = carried_.load();
    return t;
  };
  MenuBarTitleTask::Hooks hooks{std::move(carried_timing), [this](std::function<void()> work) { desktop_.post(std::move(work)); },
                                [this, latest] { refresh(*latest(), true); }, [this, latest] { refresh_time(latest); },
                                [this] { return wake_.exchange(false); }};
  MenuBarTitleTask(clock_, std::move(hooks)).run(stop);
}

void StatusItem::carry_seconds(bool on) {
  if (carried_.exchange(on) == on) return;
  wake_.store(true);  // the title task sleeps afresh, to the minute or the second
  clock_.notify();
}

void StatusItem::draw_second(const TitleTiming& t, const Latest& latest) {
  if (t.running && t.seconds) refresh_time(latest);
}

void StatusItem::refresh_time(const Latest& latest) {
  {
    std::lock_guard lock(draw_m_);
    if (style_ && desktop_.update_status_time(view(*latest(), clock_.now_ms(), *style_, false))) return;
  }
  desktop_.post([this, latest] { refresh(*latest(), false); });
}

}  // namespace tq
