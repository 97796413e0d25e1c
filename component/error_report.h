#pragma once

#include <exception>
#include <new>
#include <optional>
#include <string>

#include <quelvar/outcome.h>

#include "base/error.h"
#include "component/notice.h"

namespace quelvar {

// Called inside a catch block: the failure being handled becomes `error`, with the kind its raise
// site gave it. Never throws: a description that cannot be copied leaves the kind alone.
inline void record_failure(std::optional<OperationError>& error) noexcept {
  ErrorKind kind = ErrorKind::Io;
  const char* description = "unexpected failure";
  try {
    throw;
  } catch (const Error& e) {
    kind = e.kind();
    description = e.what();
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
  }
  error.emplace();
  error->kind = kind;
  try {
    error->message = *description ? description : "unexpected failure";
  } catch (...) {
  }
}

// The failure convention of every published operation: its failure shown once, through the notice.
inline void show_failure(Notice* notice, const OperationError& error) noexcept {
  try {
    if (notice) notice->show(kNoticeCaption, error.message.empty() ? "unexpected failure" : error.message);
  } catch (...) {
    // The notice is the last word; a notice that cannot be shown must not turn into a throw.
  }
}

}  // namespace quelvar
