#include "updater/updater.h"

#include <fmt/format.h>

#include "tracker/tracker.h"
#include "updater/app_dir.h"
#include "updater/extract.h"
#include "updater/minisign.h"
#include "util/log.h"

namespace tq {
namespace {

constexpr auto kFirstCheckDelay = Seconds(20);
constexpr auto kCheckPeriod = Seconds(21'600);

}  // namespace

Updater::Updater(UpdaterConfig config, Tracker& tracker, RestartStep restart)
    : config_(std::move(config)),
      tracker_(tracker),
      restart_(std::move(restart)),
      install_m_(tracker.clock()) {}

Result<std::optional<Release>, std::string> Updater::check_once(std::stop_token stop) {
  const std::string url =
      update_endpoint(config_.base_url, config_.target, config_.arch, config_.current_version);
  auto answer = fetch_manifest(tracker_.api().http(), url, config_.http, stop);
  if (!answer) return err(answer.error());
  if (answer->status == 204) return std::optional<Release>();
  if (answer->status != 200) return err("HTTP status " + std::to_string(answer->status));
  return parse_release_manifest(answer->body, config_.current_version, config_.target + "-" + config_.arch);
}

std::optional<Release> Updater::check(std::stop_token stop) {
  auto result = check_once(stop);
  if (!result) {
    log::info(log::kUpdater, "update check failed: {}", result.error());
    return std::nullopt;
  }
  return std::move(*result);
}

Result<std::filesystem::path, std::string> Updater::download_and_replace(const Release& release) {
  // Everything that can be checked before touching the disk.
  auto key = parse_minisign_public_key(config_.public_key);
  if (!key) return err(key.error());
  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return err(signature.error());
  if (!update_url_allowed(release.url)) return err("download URL not allowed: " + release.url);
  if (config_.app_dir.empty()) return err(std::string("the installed application's directory is unknown"));
  if (auto layout = check_app_layout(config_.app_dir, config_.executable); !layout) return err(layout.error());

  const UpdateWorkArea area = work_area_for(config_.app_dir);
  if (auto prepared = prepare_work_area(area); !prepared) return err(prepared.error());
  auto fail = [&](std::string text) -> Result<std::filesystem::path, std::string> {
    remove_work_area(area);
    return err(std::move(text));
  };

  if (auto got = download_to_file(tracker_.api().http(), release.url, area.archive, config_.http, stop_.get_token()); !got)
    return fail(got.error());
  if (auto ok = minisign_verify_file(area.archive, *signature, *key); !ok) return fail(ok.error());
  // Only a verified archive is unpacked.
  if (auto ok = extract_archive(area.archive, area.staging); !ok) return fail(ok.error());
  if (auto ok = check_app_layout(area.staging, config_.executable); !ok)
    return fail("the update is incomplete: " + ok.error());
  if (auto ok = swap_in(area.staging, config_.app_dir); !ok) return fail(ok.error());
  remove_work_area(area);  // now holds the previous copy
  return config_.app_dir / config_.executable;
}

std::optional<std::string> Updater::install() {
  std::lock_guard lk(install_m_);
  auto checked = check_once(stop_.get_token());
  if (!checked) {
    // A failed check is not a withdrawn release: the offer stays so the user can retry.
    log::info(log::kUpdater, "update check failed: {}", checked.error());
    log::error(log::kUpdater, "update install failed: {}", "update check failed: " + checked.error());
    return std::string(kInstallFailedText);
  }
  if (!*checked) {
    tracker_.edit([](Snapshot& s) { s.update.reset(); });
    return std::string(kNoUpdateText);
  }
  const Release release = std::move(**checked);
  tracker_.set_update(release.version, true);

  auto installed = download_and_replace(release);
  if (!installed) {
    log::error(log::kUpdater, "update install failed: {}", installed.error());
    tracker_.set_update(release.version, false);
    return std::string(kInstallFailedText);
  }
  log::info(log::kUpdater, "update {} installed, restarting", release.version);
  tracker_.remember_running_entry_for_restart();
  if (restart_) restart_(*installed);
  // Still here: the restart step could not exec (it logged why). The new build is in
  // place and starts next time; let the user retry the restart.
  tracker_.set_update(release.version, false);
  return std::nullopt;
}

void run_updater_task(Updater& updater, std::stop_token stop) {
  Tracker& tracker = updater.tracker();
  Clock& clock = tracker.clock();
  if (!clock.sleep_for(kFirstCheckDelay, stop)) return;
  std::optional<std::string> announced;
  for (;;) {
    if (auto release = updater.check(stop); release && release->version != announced) {
      announced = release->version;
      tracker.set_update(release->version, false);
      tracker.services().notifier.notify(
          kUpdateAvailableTitle,
          fmt::format("Version {} is ready. Choose \u201CRestart to update\u201D from the menu bar.",
                      release->version));
    }
    if (!clock.sleep_for(kCheckPeriod, stop)) return;
  }
}

}  // namespace tq
