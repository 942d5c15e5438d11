/*
 * Renders the parts of a record layout into a wide stream. format::add sorts elements into those
 * printed before the message and those printed after it, and stores no element for the message
 * itself. The sink prints the prefix, then the record's own message text, then the suffix.
 * DefaultFormat builds the tab-separated layout that SetupLogging installs.
 */
#include "mlog/format.h"
#include "text/Utf8.h"

#include <cstring>
#include <iomanip>
#include <stdexcept>

namespace mlog {
namespace {

// setw covers only the next number, so every call sets it again; 7 with width 2 prints "07", and 5
// with width 3 prints "005".
void PrintZeroFilled(std::wostream& out, int value, int width) {
  out << std::setfill(L'0') << std::setw(width) << value;
}

void PrintUtf8(std::wostream& out, const char* text) {
  out << Text::Utf8ToWide(std::string_view(text, std::strlen(text)), Text::Utf8Mode::Lenient);
}

// A default-constructed id belongs to no thread, so it prints a marker text instead of the
// library's form of an empty id.
void PrintThread(std::wostream& out, std::thread::id thread) {
  if (thread == std::thread::id())
    out << L"{Not-any-thread}";
  else
    out << thread;
}

} // namespace

void type_attr::print(const format_provider& /*record*/, std::wostream& out) const {
  out << text_;
}

void part_attr::print(const format_provider& record, std::wostream& out) const {
  const std::tm& local = record.time().local;
  switch (number_) {
  case part_file: return PrintUtf8(out, record.file(false));
  case part_file_name: return PrintUtf8(out, record.file(true));
  case part_line: out << record.line(); return;
  case part_sequence: out << record.sequence(); return;
  case part_function: out << record.function(); return;
  case part_day: return PrintZeroFilled(out, local.tm_mday, 2);
  // tm_mon counts from 0, so January prints as "01".
  case part_month: return PrintZeroFilled(out, local.tm_mon + 1, 2);
  // The century and the last two digits are each zero-filled to two places, so every year from 0
  // to 9999 prints as four digits.
  case part_year:
    PrintZeroFilled(out, (local.tm_year + 1900) / 100, 2);
    return PrintZeroFilled(out, (local.tm_year + 1900) % 100, 2);
  case part_hour: return PrintZeroFilled(out, local.tm_hour, 2);
  case part_minute: return PrintZeroFilled(out, local.tm_min, 2);
  case part_second: return PrintZeroFilled(out, local.tm_sec, 2);
  case part_millisecond:
    return PrintZeroFilled(out, static_cast<int>(record.time().milliseconds), 3);
  case part_level: out << record.level(); return;
  case part_level_name: out << record.level_name(); return;
  case part_end_of_line: out << L'\n'; return;
  case part_thread: return PrintThread(out, record.thread_id());
  case part_process: out << record.process_id(); return;
  case part_logger_name: out << record.logger_name(); return;
  case part_logger_id: out << record.logger_id(); return;
  default: return; // the message itself, or a number no layout uses
  }
}

format& format::add(std::shared_ptr<const attr> element) {
  // Elements added before the message go to the prefix and all later ones to the suffix; a second
  // message element throws.
  if (element->is_message()) {
    if (hasMessage_)
      throw std::runtime_error("duplicated message attribute");
    hasMessage_ = true;
    return *this;
  }
  (hasMessage_ ? suffix_ : prefix_).push_back(std::move(element));
  return *this;
}

void format::print_prefix(const format_provider& record, std::wostream& out) const {
  for (const auto& element : prefix_)
    element->print(record, out);
}

void format::print_suffix(const format_provider& record, std::wostream& out) const {
  for (const auto& element : suffix_)
    element->print(record, out);
}

// Yields records of sequence, date, time with milliseconds, [level], function(), file(line) and
// message, separated by tabs and ended by CR LF.
std::shared_ptr<format> DefaultFormat() {
  auto layout = std::make_shared<format>();
  layout->part(part_sequence).text(L"\t");
  layout->part(part_day).text(L"/").part(part_month).text(L"/").part(part_year).text(L"\t");
  layout->part(part_hour).text(L":").part(part_minute).text(L":").part(part_second);
  layout->text(L".").part(part_millisecond).text(L"\t");
  layout->text(L"[").part(part_level_name).text(L"]\t");
  layout->part(part_function).text(L"()\t");
  layout->part(part_file_name).text(L"(").part(part_line).text(L")\t");
  layout->part(part_message);
  layout->text(L"\r\n");
  return layout;
}

} // namespace mlog
