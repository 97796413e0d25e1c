/*
 * Checks an object's keys once, on construction, and converts each value only when it is asked
 * for, so a value of the wrong type goes unnoticed until then. Lookups share one helper that
 * treats an explicit null like an absent key. The object is held by reference and must outlive the
 * Params built on it.
 */
#include "requests/json_params.h"

#include <cmath>
#include <cstdlib>

namespace quelvar::requests {
namespace {

std::string kind_name(const Json& v) {
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_object()) return "a dictionary";
  if (v.is_array()) return "a list";
  return "null";
}

}  // namespace

Params::Params(const Json& object, std::string where, std::set<std::string> known)
    : object_(object), where_(std::move(where)) {
  if (!object_.is_object()) throw ArgumentError(where_ + " is " + kind_name(object_) + ", not a dictionary");
  std::string unknown;
  for (auto& [key, value] : object_.items()) {
    if (!known.count(key)) unknown += (unknown.empty() ? "" : ", ") + key;
  }
  if (!unknown.empty()) {
    std::string supported;
    for (const std::string& k : known) supported += (supported.empty() ? "" : ", ") + k;
    throw ArgumentError("unsupported parameters in " + where_ + ": " + unknown + "; supported: " + supported);
  }
}

const Json& Params::at(const std::string& name) const {
  static const Json null;
  auto found = object_.find(name);
  // Both arms are const lvalues, so this returns a reference into the object or to the static
  // null, not to a temporary.
  return found == object_.end() ? null : *found;
}

bool Params::has(const std::string& name) const { return !at(name).is_null(); }

std::string Params::text(const std::string& name) const {
  const Json& v = at(name);
  if (v.is_null()) throw ArgumentError(where_ + " needs " + name);
  if (v.is_string()) return v.get<std::string>();
  // An unquoted 8080 becomes "8080"; a fraction such as 1.5 is refused below.
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  throw ArgumentError(where_ + "." + name + " is " + kind_name(v) + ", not a string");
}

std::string Params::text_or(const std::string& name, const std::string& fallback) const {
  return has(name) ? text(name) : fallback;
}

bool Params::flag(const std::string& name, bool fallback) const {
  const Json& v = at(name);
  if (v.is_null()) return fallback;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    // The match is exact: "TRUE", an empty string and the bare number 1 all end in the error.
    for (const char* yes : {"yes", "true", "on", "1", "True", "y"}) if (s == yes) return true;
    for (const char* no : {"no", "false", "off", "0", "False", "n"}) if (s == no) return false;
  }
  throw ArgumentError(where_ + "." + name + " is not a boolean");
}

double Params::number(const std::string& name, double fallback) const {
  const Json& v = at(name);
  if (v.is_null()) return fallback;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The whole string must be used up, so "30s" fails at the s. An empty string would pass that
    // test and needs its own, and isfinite() refuses "inf", "nan" and an overflowing "1e999".
    if (!s.empty() && *end == '\0' && std::isfinite(d)) return d;
  }
  throw ArgumentError(where_ + "." + name + " is not a number");
}

const Json& Params::object(const std::string& name) const { return at(name); }

}  // namespace quelvar::requests
