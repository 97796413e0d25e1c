/*
 * Finds the command that removes an installed product, by its display name. The lookup opens the
 * Uninstall key below HKEY_LOCAL_MACHINE, asks for the number of subkeys and the longest name,
 * then reads subkeys in index order until one has exactly the wanted DisplayName. That entry's
 * command is returned rewritten for quiet removal. The other methods hand over to the shared
 * reading routines.
 */
#include <cstdint>
#include <limits>

#include "component/error.h"
#include "component/error_report.h"
#include "component/web_config.h"
#include "uninstall/registry_reading.h"
#include "uninstall/uninstall_entry.h"
#include "uninstall/utf16.h"

namespace quelvar {

RegistryKey WebConfig::OpenRegistryKey(RegKey root, const std::string& path) {
  return open_registry_key(platform_.registry.get(), root, path);
}

std::string WebConfig::TrimAtNull(const std::string& text) { return trim_at_null(text); }

std::string WebConfig::ReadStringValue(const RegistryKey& key, const std::string& value_name) {
  return read_string_value(key, value_name);
}

UninstallEntry WebConfig::ReadUninstallEntry(const std::string& root_path, const std::string& key_name) {
  return read_uninstall_entry(platform_.registry.get(), root_path, key_name);
}

std::string WebConfig::GetUnInstallString(const std::string& i_sDisplayName) {
  return ErrorReport(platform_.notice.get(), std::string{}, [&]() -> std::string {
    std::string result;
    // Nothing has an empty name worth removing: a nameless entry would otherwise match and its
    // command be handed out for a quiet removal of an unrelated product.
    if (i_sDisplayName.empty()) return result;

    const RegistryKey root = OpenRegistryKey(kHkeyLocalMachine, kUninstallRoot);
    if (!root) return result;

    std::uint32_t count = 0;
    std::uint32_t longest = 0;
    if (root.registry()->query_info_key(root.get(), &count, &longest) != kRegSuccess) return result;

    constexpr auto kMaxIndex = std::numeric_limits<std::int32_t>::max();
    if (count > static_cast<std::uint32_t>(kMaxIndex) + 1u)
      fail(Error::Kind::Overflow, "overflow: the uninstall key reports more subkeys than can be counted");
    if (longest == std::numeric_limits<std::uint32_t>::max())
      fail(Error::Kind::Overflow, "overflow: the uninstall key reports a subkey name too long to hold");
    // Widened to 64 bits before subtracting: a count of 0 gives -1, so the loop never runs, and
    // 2147483648 gives 2147483647, the largest index that fits.
    const std::int32_t last = static_cast<std::int32_t>(static_cast<std::int64_t>(count) - 1);
    // One unit more for the NUL; the check above keeps the sum from wrapping to 0.
    const std::uint32_t buffer_len = longest + 1;

    for (std::int32_t i = 0; i <= last;) {
      // Blanked afresh for each index, so no units of an earlier, longer name remain.
      std::u16string name_buffer(buffer_len, u' ');
      std::uint32_t name_len = buffer_len;
      const long rc =
          root.registry()->enum_key(root.get(), static_cast<std::uint32_t>(i), name_buffer.data(), &name_len);
      // A name that did not fit is still looked at: the buffer holds what the registry put there.
      if (rc == kRegSuccess || rc == kRegMoreData) {
        const std::string name = TrimAtNull(utf16_to_utf8(name_buffer));
        const UninstallEntry entry = ReadUninstallEntry(kUninstallRoot, name);
        // The first match ends the walk even if its UninstallString is empty, so an empty result
        // can also mean a product without a command.
        if (!entry.DisplayName.empty() && entry.DisplayName == i_sDisplayName) {
          result = rewrite_uninstall_command(entry.UninstallString);
          break;
        }
      }
      // Checked before the increment, because stepping a signed index past its maximum is
      // undefined.
      if (i == kMaxIndex) fail(Error::Kind::Overflow, "overflow: too many uninstall subkeys to count");
      ++i;
    }
    return result;
  });
}

}  // namespace quelvar
