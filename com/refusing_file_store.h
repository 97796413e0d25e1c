#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win32_file_store.h"

namespace quelvar::com {

// The COM object's file store. An argument the COM face cannot convert never reaches the core, yet
// its Save operation must fail like any other failed step: after the path is composed (the caller
// keeps it whatever the outcome), with exactly one notice through the operation's own failure
// convention, and with the file untouched. So the face arms a refusal before it runs the operation,
// and the store's first step throws it.
class RefusingFileStore final : public win32::Win32FileStore {
 public:
  void refuse(std::string description) { refusal_ = std::move(description); }
  void clear() noexcept { refusal_.reset(); }

  std::string read(const std::string& path) override;
  void check_writable(const std::string& path) override;
  void replace(const std::string& path, const std::string& bytes) override;
  void replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) override;

 private:
  void throw_refusal() const;

  std::optional<std::string> refusal_;
};

}  // namespace quelvar::com
