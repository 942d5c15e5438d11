// The logger: hands finished records to its sinks.
//
// module_logger_itf is also the logging interface of the gateway library,
// so its virtual operations keep their order and meaning. Any thread may
// log; each thread writes into a record stream of its own. Setup (sinks,
// locale) happens before the first record stream is handed out.
#pragma once

#include "mlog/format_provider.h"
#include "mlog/level.h"
#include "mlog/record_stream.h"
#include "mlog/sink.h"
#include "mlog/tags.h"

#include <atomic>
#include <cstdint>
#include <locale>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace mlog {

class module_logger_itf {
public:
  virtual ~module_logger_itf() = default;
  // stream: the calling thread's record stream; attributes: its record.
  virtual void write(const record_stream& stream, format_provider& attributes) = 0;
  virtual const wchar_t* name() const = 0;
  virtual int32_t id() const = 0;
  virtual tag_provider& tags() = 0;
  virtual const level_name_provider& level_names() const = 0;
  virtual int32_t level() const = 0;
  virtual std::shared_ptr<record_stream> thread_stream() = 0;
  virtual void set_tag(int number, const std::wstring& text) = 0;
  virtual void set_tag(const std::wstring& name, const std::wstring& text) = 0;
  virtual void set_level_check(bool on) = 0;
  virtual bool level_check() const = 0;
};

class module_logger : public module_logger_itf {
public:
  // Threshold INFO, level check on, classic locale, no sinks.
  explicit module_logger(std::wstring name, int32_t id = 0);

  void write(const record_stream& stream, format_provider& attributes) override;
  const wchar_t* name() const override { return name_.c_str(); }
  int32_t id() const override { return id_; }
  tag_provider& tags() override { return tags_; }
  const level_name_provider& level_names() const override { return levelNames_; }
  int32_t level() const override { return level_.load(std::memory_order_relaxed); }
  std::shared_ptr<record_stream> thread_stream() override;
  void set_tag(int number, const std::wstring& text) override { tags_.set_tag(number, text); }
  void set_tag(const std::wstring& name, const std::wstring& text) override {
    tags_.set_tag(name, text);
  }
  void set_level_check(bool on) override { levelCheck_.store(on, std::memory_order_relaxed); }
  bool level_check() const override { return levelCheck_.load(std::memory_order_relaxed); }

  void set_level(int32_t level) { level_.store(level, std::memory_order_relaxed); }

  // Setup: throw std::logic_error once any thread has obtained a record
  // stream. Sinks receive records in the order they were added.
  void add_sink(std::shared_ptr<sink> target);
  void set_locale(const std::locale& locale);

private:
  void CheckSetupAllowed() const;

  std::vector<std::shared_ptr<sink>> sinks_;
  std::map<std::thread::id, std::shared_ptr<record_stream>> threads_;
  std::locale locale_;
  std::atomic<int32_t> level_{lvl_info};
  default_level_name_provider levelNames_;
  default_tag_provider tags_;
  mutable std::shared_mutex threadsLock_;
  std::wstring name_;
  int32_t id_;
  std::atomic<bool> levelCheck_{true};
};

// One log statement in progress, on the calling thread:
//   record r(logger, lvl_info, __FILE__, __LINE__, L"App::Run");
//   r.stream() << L"text";
//   r.commit();
// function and file must outlive the record.
class record {
public:
  record(module_logger_itf& logger, int32_t level, const char* file, unsigned line,
         const wchar_t* function);
  std::wostream& stream() { return *stream_; }
  // Hands the record to the sinks; a failure there never reaches the caller.
  void commit() noexcept;

private:
  module_logger_itf& logger_;
  std::shared_ptr<record_stream> stream_;
  inplace_format_provider attributes_;
};

// The qualified name of a function from its __PRETTY_FUNCTION__ text:
//   "bool SendoraApp::OnInit()"                       => L"SendoraApp::OnInit"
//   "void AMX::Utilites::SaveString2File(const string&, const wstring&)"
//                                                     => L"AMX::Utilites::SaveString2File"
//   "SendoraApp::~SendoraApp()"                       => L"SendoraApp::~SendoraApp"
//   "std::map<int, int> Store::Get() const"           => L"Store::Get"
//   "T Box<T>::get() const [with T = int]"            => L"Box<T>::get"
//   "bool Foo::operator<(const Foo&) const"           => L"Foo::operator<"
//   "void Foo::operator()(int)"                       => L"Foo::operator()"
//   "Foo::operator bool() const"                      => L"Foo::operator bool"
//   "SendoraApp::OnInit()::<lambda(int)>"             => L"SendoraApp::OnInit::<lambda>"
//   "auto App::Run()::(anonymous class)::operator()() const" => L"App::Run::<lambda>"
//   "void {anonymous}::Helper()"                      => L"{anonymous}::Helper"
//   "void (anonymous namespace)::Helper()"            => L"(anonymous namespace)::Helper"
std::wstring QualifiedName(const char* prettyFunction);

} // namespace mlog

// One log statement on the given logger, its record naming function (a
// wide text that outlives the record: a literal or a static). The level is
// tested first, so a filtered record builds no text; a null logger logs
// nothing. A library that logs through a logger handed to it names its own
// operations here:
//   MLOG_WRITE_TO(logger, ::mlog::lvl_error, L"AMX_SetEmailAddress", L"Invalid " << LV(email));
#define MLOG_WRITE_TO(logger, lvl, function, expr)                                                 \
  do {                                                                                             \
    ::mlog::module_logger_itf* mlogLogger_ = (logger);                                             \
    if (mlogLogger_ && (!mlogLogger_->level_check() || mlogLogger_->level() >= (lvl))) {           \
      ::mlog::record mlogRecord_(*mlogLogger_, (lvl), __FILE__, __LINE__, (function));             \
      mlogRecord_.stream() << expr;                                                                \
      mlogRecord_.commit();                                                                        \
    }                                                                                              \
  } while (0)

// The qualified name of the enclosing function, worked out once per
// statement: the lambda's static belongs to this one place in the code.
#define MLOG_FUNCTION_NAME()                                                                       \
  [](const char* mlogPretty_) -> const wchar_t* {                                                  \
    static const std::wstring mlogFunction_ = ::mlog::QualifiedName(mlogPretty_);                  \
    return mlogFunction_.c_str();                                                                  \
  }(__PRETTY_FUNCTION__)
