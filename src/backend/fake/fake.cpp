// Anchors the fake platform library; the doubles are header-only where they are small.
#include "backend/fake/fake_login_item.h"
#include "backend/fake/fake_screen_source.h"
#include "backend/fake/fake_system_info.h"
#include "backend/fake/memory_session_store.h"
