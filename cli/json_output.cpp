/*
 * Gives the commands' JSON reports their common form: add_failure puts a failure into the object
 * that json_line then writes out.
 */
#include "cli/json_output.h"

namespace quelvar::cli {

std::string json_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

void add_failure(Json& out, const CommandFailure* failure) {
  if (!failure) return;
  out["error"] = failure->message;
  out["kind"] = std::string(error_kind_name(failure->kind));
  if (!failure->hint.empty()) out["hint"] = failure->hint;
}

}  // namespace quelvar::cli
