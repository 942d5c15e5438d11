// Layouts: what a sink prints before and after the message of a record.
//
// A format is built once (on the thread that sets logging up) and then only
// read; sinks keep their own copies, so printing needs no lock here.
//
// Default layout, one record per line, seven tab-separated fields:
//   1\t05/03/2024\t07:08:09.045\t[INFO]\tSendoraApp::OnInit()\tApp.cpp(42)\tmessage\r\n
#pragma once

#include "mlog/format_provider.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mlog {

// A layout element.
class attr {
public:
  virtual ~attr() = default;
  virtual void print(const format_provider& record, std::wostream& out) const = 0;
  virtual bool is_message() const { return false; }
};

// Fixed text: type_attr(L"\t"), type_attr(L'[').
class type_attr : public attr {
public:
  explicit type_attr(std::wstring text) : text_(std::move(text)) {}
  explicit type_attr(wchar_t c) : text_(1, c) {}
  void print(const format_provider& record, std::wostream& out) const override;

private:
  std::wstring text_;
};

// One attribute of the record, by number. Numbers 5 to 11 print zero-filled.
enum part : int {
  part_file = 0,         // "src/app/App.cpp"
  part_file_name = 1,    // "App.cpp"
  part_line = 2,         // "42"
  part_sequence = 3,     // "1"
  part_function = 4,     // "SendoraApp::OnInit"
  part_day = 5,          // "05"
  part_month = 6,        // "03"
  part_year = 7,         // "2024"
  part_hour = 8,         // "07"
  part_minute = 9,       // "08"
  part_second = 10,      // "09"
  part_millisecond = 11, // "045"
  part_level = 12,       // "4"
  part_level_name = 13,  // "INFO"
  part_end_of_line = 14, // "\n"
  part_thread = 15,      // the thread id, or "{Not-any-thread}"
  part_process = 16,     // "4711"
  part_logger_name = 17, // "MLOG_LOGGING_SYSTEM"
  part_logger_id = 18,   // "0"
  part_message = 19,     // prints nothing: splits prefix from suffix
};

class part_attr : public attr {
public:
  explicit part_attr(int number) : number_(number) {}
  void print(const format_provider& record, std::wostream& out) const override;
  bool is_message() const override { return number_ == part_message; }

private:
  int number_;
};

class format {
public:
  // Elements go to the prefix until the message element is added, to the
  // suffix afterwards. A second message element throws std::runtime_error
  // "duplicated message attribute".
  format& add(std::shared_ptr<const attr> element);
  format& text(std::wstring text) { return add(std::make_shared<type_attr>(std::move(text))); }
  format& part(int number) { return add(std::make_shared<part_attr>(number)); }

  void print_prefix(const format_provider& record, std::wostream& out) const;
  void print_suffix(const format_provider& record, std::wostream& out) const;

private:
  std::vector<std::shared_ptr<const attr>> prefix_;
  std::vector<std::shared_ptr<const attr>> suffix_;
  bool hasMessage_ = false;
};

// The program's layout (see the example above).
std::shared_ptr<format> DefaultFormat();

} // namespace mlog
