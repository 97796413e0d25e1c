#pragma once

#include <string>

namespace quelvar::test::minimal_hive {

// hivex fills hives but cannot start one: this writes the smallest valid empty hive (a header block
// and one bin holding the root key and its security cell) for hivex to open for writing.
bool write(const std::string& path);

}  // namespace quelvar::test::minimal_hive
