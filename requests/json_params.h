#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

namespace quelvar::requests {

// Keys keep the order they are written in.
using Json = nlohmann::ordered_json;

// Values that cannot make a call (a key unknown, missing or of the wrong type): a usage error of
// whoever wrote them.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed access to a JSON object's values, refusing keys it does not know so that a misspelt one fails
// instead of being ignored. `where` names the object in messages ("the task", "remoting_settings").
class Params {
 public:
  Params(const Json& object, std::string where, std::set<std::string> known);
  bool has(const std::string& name) const;
  std::string text(const std::string& name) const;  // required; numbers are taken as written
  std::string text_or(const std::string& name, const std::string& fallback) const;
  bool flag(const std::string& name, bool fallback) const;
  double number(const std::string& name, double fallback) const;
  const Json& object(const std::string& name) const;  // null when absent

 private:
  const Json& at(const std::string& name) const;
  const Json& object_;
  std::string where_;
};

}  // namespace quelvar::requests
