#include "updater/updater.h"

#include <fmt/format.h>

#include "updater/app_dir.h"
#include "updater/extract.h"
#include "updater/minisign.h"
#include "util/log.h"

namespace tq {
namespace {

constexpr auto kFirstCheckDelay = Seconds(20);
constexpr auto kCheckPeriod = Seconds(21'600);

}  // namespace

Updater::Updater(UpdaterConfig config, Clock& clock, StateStore& store, SettingsStore& settings,
                 HttpClient& http, RestartStep restart)
    : config_(std::move(config)),
      clock_(clock),
      store_(store),
      settings_(settings),
      http_(http),
      restart_(std::move(restart)),
      install_m_(clock) {}

Result<std::optional<Release>, std::string> Updater::check_once(std::stop_token stop) {
  const std::string url =
      update_endpoint(config_.base_url, config_.target, config_.arch, config_.current_version);
  auto answer = fetch_manifest(http_, url, config_.http, stop);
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

  if (auto got = download_to_file(http_, release.url, area.archive, config_.http, stop_.get_token()); !got)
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

OpStatus Updater::install() {
  if (config_.managed_by == InstallManager::kPackage) {
    log::info(log::kUpdater, "update install refused: {} is managed by the system's package manager",
              config_.app_dir.string());
    return err(OpError::refused(op_code::kUpdateByPackage));
  }
  std::lock_guard lk(install_m_);
  auto checked = check_once(stop_.get_token());
  if (!checked) {
    // A failed check is not a withdrawn release: the offer stays so the user can retry.
    log::info(log::kUpdater, "update check failed: {}", checked.error());
    log::error(log::kUpdater, "update install failed: {}", "update check failed: " + checked.error());
    return err(OpError::refused(op_code::kUpdateFailed));
  }
  if (!*checked) {
    announcement_.nothing_offered();
    store_.update_withdrawn();
    return err(OpError::refused(op_code::kNoUpdate));
  }
  const Release release = std::move(**checked);
  store_.update_installing(release.version, true);

  auto installed = download_and_replace(release);
  if (!installed) {
    log::error(log::kUpdater, "update install failed: {}", installed.error());
    announcement_.install_failed();
    store_.update_installing(release.version, false);
    return err(OpError::refused(op_code::kUpdateFailed));
  }
  log::info(log::kUpdater, "update {} installed, restarting", release.version);
  // The new build continues the running timer without asking.
  const std::optional<RunningInfo> run = store_.running();
  settings_.update([&](Settings& s) {
    s.resume_entry_after_restart = run ? std::optional<std::string>(run->entry_id) : std::nullopt;
  });
  if (restart_) restart_(*installed);
  // Still here: the restart step could not exec (it logged why). The new build is in
  // place and starts next time; let the user retry the restart.
  store_.update_installing(release.version, false);
  return Ok{};
}

void Updater::check_and_announce(std::stop_token stop) {
  auto result = check_once(stop);
  if (!result) {
    log::info(log::kUpdater, "update check failed: {}", result.error());
    return;
  }
  if (!*result) {
    announcement_.nothing_offered();
    return;
  }
  if (announcement_.offered((*result)->version)) store_.update_announced((*result)->version, config_.managed_by);
}

void run_updater_task(Updater& updater, std::stop_token stop) {
  Clock& clock = updater.clock();
  if (!clock.sleep_for(kFirstCheckDelay, stop)) return;
  for (;;) {
    updater.check_and_announce(stop);
    if (!clock.sleep_for(kCheckPeriod, stop)) return;
  }
}

}  // namespace tq
