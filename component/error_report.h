#pragma once

#include <exception>
#include <string>
#include <utility>

#include "component/notice.h"

namespace quelvar {

// The failure convention of every public operation: run the whole body under one catch-all, and on
// any failure hand its description to the notice exactly once and return the failure value.
template <typename Result, typename Body>
Result ErrorReport(Notice* notice, Result failure_value, Body&& body) noexcept {
  std::string description;
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    try {
      description = e.what();
    } catch (...) {
    }
  } catch (...) {
    description = "unexpected failure";
  }
  try {
    if (notice) notice->show(kNoticeCaption, description.empty() ? "unexpected failure" : description);
  } catch (...) {
    // The notice is the last word; a notice that cannot be shown must not turn into a throw.
  }
  return failure_value;
}

}  // namespace quelvar
