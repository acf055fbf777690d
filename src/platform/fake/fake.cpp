// Anchors the fake platform library; the doubles are header-only where they are small.
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_screen_source.h"
#include "platform/fake/fake_system_info.h"
#include "platform/fake/memory_session_store.h"
