#pragma once

#include <optional>
#include <string>
#include <vector>

#include <quelvar/outcome.h>

#include "settings/section_update.h"

namespace quelvar {

class XmlDocument;
class FileStore;

// Each settings file with every section and key some Save operation writes there, in the order the
// operations walk them (the rules' values are of no use to a reader).
std::vector<SaveRun> recognised_settings();

// Reads the file at `path` through the same strict load as a save (read whole, parsed without
// fetching anything) and lists every entry of `recognised` in the order a save reports them: the
// section's matching entries in document order, then the keys it lacks. Writes nothing. Throws Error
// when the file cannot be read or is not well-formed.
std::vector<CurrentSetting> read_current_entries(const std::string& path, const SaveRun& recognised,
                                                 XmlDocument& document, FileStore& files);

}  // namespace quelvar
