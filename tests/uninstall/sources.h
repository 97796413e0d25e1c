#pragma once

#include <memory>
#include <string>

#include "platform/registry_files/registry_tree.h"
#include "registry_fixtures.h"

namespace quelvar::test {

// Every registry source the platform has, each fed the same fixture.
enum class Source { InMemory, SystemReg, RegExport5, Regedit4, Hive };

struct SourceCase {
  Source source;
  const char* name;
  bool unicode;     // can hold text beyond windows-1252
  NameOrder order;  // how a program sees its subkeys: Wine's order for a system.reg, Windows' for the
                    // rest (a hive as stored, and hivex stores by Windows' order)
};

inline constexpr SourceCase kAllSources[] = {
    {Source::InMemory, "InMemory", true, NameOrder::Upcased},
    {Source::SystemReg, "SystemReg", true, NameOrder::Downcased},
    {Source::RegExport5, "RegExport5Utf16", true, NameOrder::Upcased},
    {Source::Regedit4, "Regedit4", false, NameOrder::Upcased},
    {Source::Hive, "Hive", true, NameOrder::Upcased},
};

// Loads `fixture` through the source's own reader (files go through load_registry_file), every value
// kept unless `values` says otherwise.
std::shared_ptr<RegistryTree> load_from(Source source, const Fixture& fixture, const TempDir& dir,
                                        RegistryView view = RegistryView::Bits64,
                                        KeptValues values = KeptValues::Every);

}  // namespace quelvar::test
