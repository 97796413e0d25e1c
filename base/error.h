#pragma once

#include <stdexcept>
#include <string>

#include <quelvar/error_kind.h>

namespace quelvar {

// The one exception type below the faces. Its text is shown to the user, so it names files,
// sections, keys and positions, never a value the caller passed in. Its kind is set where the
// failure is raised, by the code that knows what failed.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description, ErrorKind kind = ErrorKind::Io)
      : std::runtime_error(description), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

[[noreturn]] inline void fail(const std::string& description) { throw Error(description); }
[[noreturn]] inline void fail(ErrorKind kind, const std::string& description) { throw Error(description, kind); }

}  // namespace quelvar
