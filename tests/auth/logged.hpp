// Reading back what the auth code logged, through the logger's history.
#pragma once

#include <string>

#include "log/log.hpp"

namespace apigw::auth::testing {

// Debug level with a history of every level; call once per test binary.
inline void KeepLogHistory() {
  log::SetLogLevel(log::kDebug);
  log::SetHistoryBuffer(1000, 8192, log::kDebug);
}

// How many recent messages contain `text`.
inline int LogCount(const std::string& text) {
  const log::Saved saved = log::GetHistory();
  int n = 0;
  for (const auto* level : {&saved.errors, &saved.warnings, &saved.infos, &saved.debugs}) {
    if (!*level) continue;
    for (const log::Msg& m : **level) n += m.text.find(text) != std::string::npos;
  }
  return n;
}

}  // namespace apigw::auth::testing
