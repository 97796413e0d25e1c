#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quelvar::bench {

// The four keys a remoting save writes.
inline constexpr const char* kRemotingKeys[] = {"service name", "channel type", "host", "port"};

// A typical Web.config of about 10 KB: UTF-8 with BOM, CRLF, comments, four sections with about 40
// entries, and the usual framework sections around them.
std::string typical_web_config();

// A Web.config whose remotingSettings holds `entries` entries, the four remoting keys spread evenly
// through them.
std::string remoting_web_config(std::size_t entries);

// A remotingSettings of `entries` entries, every one the key "host" with a value of `value_bytes`
// letters 'a': a save of the host edits each of them.
std::string heavy_edit_web_config(std::size_t entries, std::size_t value_bytes);

// About `bytes` of Web.config: many sections of 1,000 entries each, remotingSettings last.
std::string large_web_config(std::size_t bytes);

// `subkeys` Uninstall entries of about 1 KB of text each; last_product names the one whose subkey
// comes last in enumeration order.
std::string last_product(std::size_t subkeys);
std::string reg_export_utf16(std::size_t subkeys);  // "reg export" 5.00, UTF-16LE with BOM, CRLF
std::string reg_export_utf8(std::size_t subkeys);   // the same text as UTF-8 with BOM
std::string regedit4(std::size_t subkeys);          // REGEDIT4, windows-1252, CRLF
std::string system_reg(std::size_t subkeys);        // a Wine prefix's system.reg
// A system.reg as a Wine prefix holds it: `subkeys` products among about `bytes` of other machine
// keys (classes, services, fonts), so most of the file is outside the uninstall key.
std::string system_reg_mixed(std::size_t subkeys, std::size_t bytes);
void write_software_hive(std::size_t subkeys, const std::filesystem::path& file);  // offline SOFTWARE hive

void write_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace quelvar::bench
