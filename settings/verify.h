#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "settings/xml_document.h"

namespace quelvar {

// Throws Error unless `after` is `before` with exactly the listed elements' `value` attributes set to
// the listed values: same nodes, names, attributes and text everywhere else.
void verify_edited(const XmlDocument& before, const XmlDocument& after,
                   const std::map<std::size_t, std::string>& new_values, const std::string& name);

}  // namespace quelvar
