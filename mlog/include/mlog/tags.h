// Numbered and named texts attached to the logger, readable by layouts.
// A tag that was never set reads as the empty text.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

namespace mlog {

// Names joined from the outermost scope with " => ", kept by EnterScope.
constexpr int scope_tag = 1000;

class tag_provider {
public:
  virtual ~tag_provider() = default;
  virtual std::wstring tag(int number) const = 0;
  virtual std::wstring tag(const std::wstring& name) const = 0;
  virtual void set_tag(int number, const std::wstring& text) = 0;
  virtual void set_tag(const std::wstring& name, const std::wstring& text) = 0;
};

// Safe on any thread: readers share a lock, writers take it alone.
class default_tag_provider : public tag_provider {
public:
  std::wstring tag(int number) const override;
  std::wstring tag(const std::wstring& name) const override;
  void set_tag(int number, const std::wstring& text) override;
  void set_tag(const std::wstring& name, const std::wstring& text) override;

private:
  mutable std::shared_mutex lock_;
  std::map<int, std::wstring> numbered_;
  std::map<std::wstring, std::wstring> named_;
};

} // namespace mlog
