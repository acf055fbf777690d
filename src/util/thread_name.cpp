#include "util/thread_name.h"

#include <pthread.h>

#include <string>

namespace tq {

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
#if defined(__linux__)
  pthread_setname_np(pthread_self(), cut.c_str());
#elif defined(__APPLE__)
  pthread_setname_np(cut.c_str());
#endif
}

}  // namespace tq
