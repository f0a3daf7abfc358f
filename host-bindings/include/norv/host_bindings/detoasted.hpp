#pragma once

#include <memory>
#include <string_view>

namespace norv::bindings {

// Owns one block the host allocated in a memory context; releases it with pfree once.
class PFreeOnDrop {
 public:
  explicit PFreeOnDrop(void* block) noexcept : block_(block) {}

  void* get() const noexcept { return block_.get(); }

 private:
  struct Release {
    void operator()(void* block) const noexcept;
  };
  std::unique_ptr<void, Release> block_;
};

// The data of one argument: borrowed from the argument's own value, or owned as the copy the
// host made while detoasting, released together with this value.
class Detoasted {
 public:
  static Detoasted borrowed(std::string_view data) noexcept { return Detoasted(data, nullptr); }
  static Detoasted owned(std::string_view data, PFreeOnDrop copy) noexcept {
    return Detoasted(data, std::make_unique<PFreeOnDrop>(std::move(copy)));
  }

  std::string_view bytes() const noexcept { return data_; }
  bool is_owned() const noexcept { return copy_ != nullptr; }

 private:
  Detoasted(std::string_view data, std::unique_ptr<PFreeOnDrop> copy) noexcept
      : data_(data), copy_(std::move(copy)) {}

  std::string_view data_;
  std::unique_ptr<PFreeOnDrop> copy_;
};

}  // namespace norv::bindings
