#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quelvar {

// A file's bytes as a store read them for a save. They stay where they are, unchanged, for as long as
// this lives: in a string of its own, or where the store keeps them (a Keeper).
class FileText {
 public:
  // Bytes a store keeps outside the heap, say a private copy of the file mapped read-only, whose
  // memory can go back while the bytes stay: a byte read again after it went back reads the same.
  class Keeper {
   public:
    virtual ~Keeper() = default;
    virtual std::string_view bytes() const = 0;
    // A pass over the bytes is done, for now, with those before `end`; a smaller `end` than the last
    // starts another pass. The keeper gives back what the pass left behind, a few MB at a time.
    virtual void passed(std::size_t end) const noexcept = 0;
    // A pass is over: none of the bytes is needed in memory now.
    virtual void passed_all() const noexcept = 0;
  };

  FileText() = default;
  explicit FileText(std::string bytes) : owned_(std::move(bytes)) {}
  explicit FileText(std::shared_ptr<const Keeper> keeper) : keeper_(std::move(keeper)) {}

  std::string_view bytes() const { return keeper_ ? keeper_->bytes() : std::string_view(owned_); }
  // Whether the bytes are kept elsewhere than in a string: only then does passed() do anything, and is
  // it worth finding out how far a pass went.
  bool kept_elsewhere() const { return keeper_ != nullptr; }
  // As Keeper's: nothing for bytes in a string, which have nowhere else to be read from again.
  void passed(std::size_t end) const noexcept {
    if (keeper_) keeper_->passed(end);
  }
  void passed_all() const noexcept {
    if (keeper_) keeper_->passed_all();
  }

 private:
  std::string owned_;
  std::shared_ptr<const Keeper> keeper_;
};

}  // namespace quelvar
