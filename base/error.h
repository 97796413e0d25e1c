#pragma once

#include <stdexcept>
#include <string>

namespace quelvar {

// The one exception type below the faces. Its text is shown to the user, so it names files,
// sections, keys and positions, never a value the caller passed in.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& description) { throw Error(description); }

}  // namespace quelvar
