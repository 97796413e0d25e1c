#pragma once

#include <stdexcept>
#include <string>

namespace quelvar {

// The one exception type of the core and the platform layers. Its text is shown to the user, so it
// names files, sections, keys and positions, never a value the caller passed in.
class Error : public std::runtime_error {
 public:
  enum class Kind { MissingObject, Overflow, Platform };

  Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

[[noreturn]] inline void fail(Error::Kind kind, const std::string& description) {
  throw Error(kind, description);
}

}  // namespace quelvar
