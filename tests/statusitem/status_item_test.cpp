#include <gtest/gtest.h>

#include <thread>

#include "app/recording_desktop.h"
#include "backend/fake/fake_appearance.h"
#include "statusitem/fixtures.h"
#include "statusitem/panel_text.h"
#include "statusitem/status_item.h"
#include "statusitem/tray_icons.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using test::kNowMs;

const PanelStyle kLabelPanel{true, false, {}};
const PanelStyle kSquarePanel{false, false, {}};

class StatusItemTest : public ::testing::Test {
 protected:
  Snapshot running_for(int64_t seconds, bool with_seconds) {
    Snapshot s = test::running_snapshot();
    s.running->started_at_ms = kNowMs + s.server_offset_ms - seconds * 1000;
    s.settings.menu_bar_seconds = with_seconds;
    return s;
  }
  // Ends a title task that waits on the clock.
  void stop(std::jthread& task) {
    task.request_stop();
    clock_.notify();
    task.join();
  }

  VirtualClock clock_{kNowMs};
  std::mutex m_;
  std::vector<ojson> trays_;
  RecordingDesktop desktop_{clock_, [this](const ojson& e) {
                              std::lock_guard lk(m_);
                              if (e.contains("tray")) trays_.push_back(e["tray"]);
                            }};
  FakeAppearance appearance_;
  DarkMode dark_{appearance_};
  PanelPictures pictures_{{"/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"}};
  StatusItem item_{clock_, desktop_, dark_, pictures_};
};

// The time goes where the panel shows it: beside the icon as a label, or as one square
// tile per field; both follow "Show seconds". Stopped, it is today's total.
TEST_F(StatusItemTest, TheTimeIsTheLabelOrARowOfTilesByWhatThePanelShows) {
  Snapshot signed_out;
  signed_out.phase = Phase::kSignedOut;
  signed_out.settings.show_zero_when_stopped = true;
  struct Case {
    const char* name;
    Snapshot s;
    std::optional<std::string> title;
    size_t tiles;  // on a panel without labels
  };
  const Case cases[] = {
      {"running, seconds", running_for(3 * 3600 + 7 * 60 + 42, true), "03:07:42", 3},
      {"running, minutes", running_for(3 * 3600 + 7 * 60 + 42, false), "3:07", 2},
      {"stopped: today's total", test::ready_snapshot(), "03:49:00", 3},
      {"signed out", signed_out, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const StatusItemView label = item_.view(c.s, kNowMs, kLabelPanel, false);
    EXPECT_EQ(label.title, c.title) << c.name;
    EXPECT_TRUE(label.time_tiles.empty()) << c.name << ": a label host gets no tiles";
    const StatusItemView squares = item_.view(c.s, kNowMs, kSquarePanel, false);
    EXPECT_EQ(squares.title, c.title) << c.name << ": the tooltip and the label keep the text";
    EXPECT_EQ(squares.time_tiles.size(), c.tiles) << c.name;
  }
}

TEST_F(StatusItemTest, ATileIsRedrawnOnlyWhenItsFieldChanges) {
  const StatusItemView first = item_.view(running_for(3 * 3600 + 7 * 60 + 42, true), kNowMs, kSquarePanel, false);
  const StatusItemView same = item_.view(running_for(3 * 3600 + 7 * 60 + 42, true), kNowMs, kSquarePanel, false);
  EXPECT_EQ(same.time_tiles, first.time_tiles) << "the very same pictures";
  EXPECT_EQ(same.icon, first.icon);
  const StatusItemView next = item_.view(running_for(3 * 3600 + 7 * 60 + 43, true), kNowMs, kSquarePanel, false);
  ASSERT_EQ(next.time_tiles.size(), 3u);
  EXPECT_EQ(next.time_tiles[0], first.time_tiles[0]);
  EXPECT_EQ(next.time_tiles[1], first.time_tiles[1]);
  EXPECT_NE(next.time_tiles[2], first.time_tiles[2]);
  // A minute later the seconds come round again: nothing is drawn afresh.
  const StatusItemView later = item_.view(running_for(3 * 3600 + 8 * 60 + 43, true), kNowMs, kSquarePanel, false);
  EXPECT_EQ(later.time_tiles[2], next.time_tiles[2]);
  EXPECT_NE(later.time_tiles[1], next.time_tiles[1]);
  // 3:07:07 shows ":07" twice: one picture serves both.
  const StatusItemView twice = item_.view(running_for(3 * 3600 + 7 * 60 + 7, true), kNowMs, kSquarePanel, false);
  EXPECT_EQ(twice.time_tiles[1], twice.time_tiles[2]);
}

TEST_F(StatusItemTest, TheIconIsTheStatesArtworkInThePanelsStyle) {
  Snapshot offline = test::ready_snapshot();
  offline.online = false;
  const StatusItemView v = item_.view(offline, kNowMs, kLabelPanel, true);
  EXPECT_EQ(v.icon_state, "offline");
  ASSERT_EQ(v.icon->size(), kPixmapSizes.size());
  EXPECT_EQ((*v.icon)[0], coloured_icon(IconState::kOffline, 16));
  const StatusItemView symbolic = item_.view(offline, kNowMs, PanelStyle{true, true, {238, 238, 236}}, false);
  EXPECT_EQ((*symbolic.icon)[0], tinted(template_icon(IconState::kOffline, 16), {238, 238, 236}));
  EXPECT_TRUE(v.menu.has_value());
  EXPECT_FALSE(symbolic.menu.has_value());
  EXPECT_EQ(v.tooltip, "Tessaro Dorvik — Timer stopped · offline");
}

TEST_F(StatusItemTest, ARefreshShowsTheSnapshotInThePanelTheDesktopReports) {
  desktop_.set_panel(kSquarePanel);
  desktop_.post([this] { item_.refresh(running_for(62, true), true); });
  clock_.wait_idle();
  std::lock_guard lk(m_);
  ASSERT_EQ(trays_.size(), 1u);
  EXPECT_EQ(trays_[0]["title"], "00:01:02");
  EXPECT_EQ(trays_[0]["tiles"], 3);
  EXPECT_EQ(trays_[0]["icon"], "running");
  EXPECT_TRUE(trays_[0].contains("menu"));
}

// The title task times its rounds by a state it reads on its own thread, but what it has
// drawn is always the newest delivered state: a stop delivered after the task's read must
// not be overtaken by the older, running state (a stopped timer would keep its running
// icon until the next round).
TEST_F(StatusItemTest, TheTitleTaskDrawsTheNewestDeliveredStateNotTheOneItRead) {
  const Snapshot read_by_task = running_for(62, true);
  const Snapshot delivered = test::ready_snapshot();
  std::jthread task = clock_.spawn([&](std::stop_token st) {
    item_.run_title_task(st, [&] { return TitleTiming::of(read_by_task); },
                         [&] { return std::make_shared<const Snapshot>(delivered); });
  });
  clock_.advance(Millis(1500));
  stop(task);
  std::lock_guard lk(m_);
  ASSERT_FALSE(trays_.empty());
  for (const ojson& t : trays_) EXPECT_EQ(t["icon"], "idle") << t.dump();
}

// A second's redraw is drawn on the title task's thread, waking no other, while the row
// keeps its shape; when the desktop cannot take it there (the row needs another size), the
// main thread draws it, and what is drawn is the newest delivered state either way.
TEST_F(StatusItemTest, TheTaskDrawsASecondItselfWhileTheRowKeepsItsShape) {
  desktop_.set_panel(kSquarePanel);
  desktop_.take_time_redraws(true);
  std::mutex state_m;
  Snapshot delivered = running_for(62, true);
  auto latest = [&] {
    std::lock_guard lk(state_m);
    return delivered;
  };
  desktop_.post([&] { item_.refresh(latest(), true); });
  clock_.wait_idle();
  std::jthread task = clock_.spawn([&](std::stop_token st) {
    item_.run_title_task(st, [&] { return TitleTiming::of(latest()); },
                         [&] { return std::make_shared<const Snapshot>(latest()); });
  });
  clock_.advance(Millis(2500));
  {
    std::lock_guard lk(m_);
    ASSERT_EQ(trays_.size(), 3u);
    EXPECT_EQ(trays_[0].value("redraw", ""), "") << "the first one lays the row out";
    for (size_t i = 1; i < trays_.size(); ++i) {
      EXPECT_EQ(trays_[i]["redraw"], "time");
      EXPECT_FALSE(trays_[i].contains("menu"));
    }
    EXPECT_EQ(trays_[2]["title"], "00:01:04");
    trays_.clear();
  }
  // Seconds switched off: two tiles, which only the main thread lays out.
  {
    std::lock_guard lk(state_m);
    delivered.settings.menu_bar_seconds = false;
  }
  clock_.advance(Millis(1000));
  stop(task);
  std::lock_guard lk(m_);
  ASSERT_FALSE(trays_.empty());
  EXPECT_EQ(trays_.back().value("redraw", ""), "");
  EXPECT_EQ(trays_.back()["tiles"], 2);
}

// While another task's tick carries the seconds (the activity task's), the title task
// keeps to the minutes and the carrier draws each second; let go, the task draws them
// again from the next second.
TEST_F(StatusItemTest, WhileAnotherTickCarriesTheSecondsTheTaskKeepsToTheMinutes) {
  desktop_.set_panel(kSquarePanel);
  desktop_.take_time_redraws(true);
  const Snapshot running = running_for(62, true);
  const auto latest = [&] { return std::make_shared<const Snapshot>(running); };
  desktop_.post([&] { item_.refresh(running, true); });
  clock_.wait_idle();
  item_.carry_seconds(true);
  std::jthread task = clock_.spawn(
      [&](std::stop_token st) { item_.run_title_task(st, [&] { return TitleTiming::of(running); }, latest); });
  clock_.advance(Millis(2500));
  const auto redraws = [&] {
    std::lock_guard lk(m_);
    const size_t n = trays_.size();
    trays_.clear();
    return n;
  };
  EXPECT_EQ(redraws(), 1u) << "only the layout of the refresh before";

  item_.draw_second(TitleTiming::of(running), latest);
  {
    std::lock_guard lk(m_);
    ASSERT_EQ(trays_.size(), 1u);
    EXPECT_EQ(trays_[0]["redraw"], "time");
    EXPECT_EQ(trays_[0]["title"], "00:01:04");
    trays_.clear();
  }
  // Nothing to draw for a timer that shows no seconds.
  Snapshot minutes = running;
  minutes.settings.menu_bar_seconds = false;
  item_.draw_second(TitleTiming::of(minutes), latest);
  EXPECT_EQ(redraws(), 0u);

  item_.carry_seconds(false);
  clock_.advance(Millis(2000));
  EXPECT_EQ(redraws(), 2u);
  stop(task);
}

}  // namespace
}  // namespace tq
