#pragma once

#include <string>
#include <vector>

#include <quelvar/outcome.h>
#include <quelvar/web_config.h>

namespace quelvar::ansible {

// The outcome API over the published operations, until WebConfig::save and WebConfig::lookup are in
// the library: same shapes, so the modules switch by deleting this file.
SaveOutcome save(const std::string& folder, const SaveRequest& request, const SaveOptions& options,
                 double wait_seconds);
// Several requests for one folder: each file read, locked, patched and replaced once with all its
// sections, in the order of the files' first requests; all or nothing per file.
std::vector<SaveOutcome> save_all(const std::string& folder, const std::vector<SaveRequest>& requests,
                                  const SaveOptions& options, double wait_seconds);
// The file a request writes, as its save composes it.
std::string file_of(const std::string& folder, const SaveRequest& request);
LookupOutcome lookup(const Options& where, const std::string& name, const LookupOptions& options);

}  // namespace quelvar::ansible
