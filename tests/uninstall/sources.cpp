/*
 * Builds the same fixture either straight in memory or as a file of the chosen format inside
 * `dir`, which the shared file loader then reads back.
 */
#include "sources.h"

#include "platform/registry_files/loaded_registry.h"

namespace quelvar::test {

std::shared_ptr<RegistryTree> load_from(Source source, const Fixture& fixture, const TempDir& dir, RegistryView view,
                                        KeptValues values) {
  std::filesystem::path file;
  switch (source) {
    case Source::InMemory: {
      // Filled directly and returned here, so no file is written and `values` has no effect.
      auto tree = std::make_shared<RegistryTree>(view);
      fill_tree(fixture, *tree);
      return tree;
    }
    case Source::SystemReg: file = dir.write("system.reg", system_reg_text(fixture)); break;
    case Source::RegExport5: file = dir.write("export5.reg", reg_export5_utf16(fixture)); break;
    case Source::Regedit4: file = dir.write("export4.reg", regedit4_text(fixture)); break;
    // The hive writer takes the target path itself, so the path is set first.
    case Source::Hive:
      file = dir.path() / "SOFTWARE";
      write_software_hive(fixture, file);
      break;
  }
  return load_registry_file(file.string(), view, values).tree;
}

}  // namespace quelvar::test
