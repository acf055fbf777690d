#include "tracker/idle_service.h"

#include "api/endpoints.h"
#include "tracker/failures.h"
#include "util/rfc3339.h"

namespace tq {

OpStatus IdleService::resolve(bool discard) {
  const std::optional<PendingIdle> pending = store_.pending_idle();
  if (!pending) return Ok{};
  if (discard) {
    const Generation g = store_.generation();
    const IdleAdjustment span{format_rfc3339_ms(pending->from_ms), format_rfc3339_ms(pending->to_ms)};
    auto answer = endpoints::adjust_entry(api_, pending->entry_id, span);
    if (!answer && answer.error().is_network()) {
      offline_.add_discard(pending->entry_id, store_.user_id(), span);
      note_failure(store_, g, answer.error());
    } else if (!answer) {
      note_failure(store_, g, answer.error());
      return err(OpError::from(answer.error()));
    } else {
      (void)totals_.refresh();  // a failure keeps the last totals
    }
  }
  // A newer span may have replaced this one during the request; that one stays.
  store_.idle_resolved(*pending);
  return Ok{};
}

}  // namespace tq
