#pragma once

#include <string>

#include <quelvar/outcome.h>
#include <quelvar/web_config.h>

namespace quelvar::ansible {

// The outcome API over the published operations, until WebConfig::save and WebConfig::lookup are in
// the library: same shapes, so the modules switch by deleting this file.
SaveOutcome save(const std::string& folder, const SaveRequest& request, const SaveOptions& options,
                 double wait_seconds);
LookupOutcome lookup(const Options& where, const std::string& name, const LookupOptions& options);

}  // namespace quelvar::ansible
