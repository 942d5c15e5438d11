/*
 * Builds the stores' archive XML straight into the caller's string, appending with each call.
 * WriteEnvelope opens the document, nested BeginObject/EndObject pairs and the Write calls add
 * elements, and WriteEnvelopeEnd closes it, so the calls must nest as the elements do. StartTag
 * and EndTag share depth_ and indentNext_ to place line breaks and tabs, while classWritten_ and
 * nextClassID_ decide which start tags carry class attributes.
 */
#include "StoreArchiveWriter.h"

#include "text/Utf8.h"

#include <boost/archive/basic_archive.hpp>

#include <charconv>
#include <cstring>
#include <utility>

namespace AMX_Sendora {

namespace {

// The entity the archive library writes for a character, or nullptr.
const char* Entity(wchar_t c) {
  // Only these five characters become entities; every other character stays in the run
  // AppendEscaped encodes.
  switch (c) {
  case L'<': return "&lt;";
  case L'>': return "&gt;";
  case L'&': return "&amp;";
  case L'"': return "&quot;";
  case L'\'': return "&apos;";
  default: return nullptr;
  }
}

template <class Number> void AppendNumber(std::string& out, Number value) {
  char text[24];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  out.append(text, end.ptr);
}

} // namespace

CStoreArchiveWriter::CStoreArchiveWriter(std::string& out, std::size_t sizeHint, Flush flush)
    : out_(out), flush_(std::move(flush)) {
  // Reserves beyond what out already holds, since writing appends after any existing text.
  out_.reserve(out_.size() + sizeHint);
}

void CStoreArchiveWriter::WriteEnvelope() {
  out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
          "<!DOCTYPE boost_serialization>\n"
          "<boost_serialization signature=\"serialization::archive\" version=\"";
  AppendNumber(out_, static_cast<unsigned>(boost::archive::BOOST_ARCHIVE_VERSION()));
  out_ += "\">\n";
}

void CStoreArchiveWriter::WriteEnvelopeEnd() {
  out_ += "</boost_serialization>\n";
}

void CStoreArchiveWriter::NewLine() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_), '\t');
}

void CStoreArchiveWriter::StartTag(const char* name) {
  // The root element follows the envelope's line break directly; each deeper tag starts a new line
  // with one tab per enclosing element, counted before depth_ rises.
  if (depth_ > 0)
    NewLine();
  ++depth_;
  out_ += '<';
  out_ += name;
  indentNext_ = false;
}

void CStoreArchiveWriter::EndTag(const char* name) {
  --depth_;
  // indentNext_ is false only right after a start tag, so a primitive's or an empty object's end
  // tag stays on its line, while an object closing after children gets its own line.
  if (indentNext_)
    NewLine();
  indentNext_ = true;
  out_ += "</";
  out_ += name;
  out_ += '>';
  if (depth_ == 0)
    out_ += '\n';
}

void CStoreArchiveWriter::BeginObject(const char* name, StoreClass type, unsigned version) {
  StartTag(name);
  // The first object of each StoreClass gets the attributes, with class_id numbered 0, 1, ... in
  // order of first use; later objects of that class get a bare start tag.
  bool& written = classWritten_[static_cast<int>(type)];
  if (!written) {
    written = true;
    out_ += " class_id=\"";
    AppendNumber(out_, nextClassID_++);
    out_ += "\" tracking_level=\"0\" version=\"";
    AppendNumber(out_, version);
    out_ += '"';
  }
  out_ += '>';
}

void CStoreArchiveWriter::EndObject(const char* name) {
  EndTag(name);
}

void CStoreArchiveWriter::WriteInt(const char* name, int64_t value) {
  StartTag(name);
  out_ += '>';
  AppendNumber(out_, value);
  EndTag(name);
}

void CStoreArchiveWriter::WriteUnsigned(const char* name, uint64_t value) {
  StartTag(name);
  out_ += '>';
  AppendNumber(out_, value);
  EndTag(name);
}

void CStoreArchiveWriter::WriteString(const char* name, const std::wstring& text) {
  StartTag(name);
  out_ += '>';
  AppendEscaped(text);
  EndTag(name);
}

void CStoreArchiveWriter::AppendEscaped(const std::wstring& text) {
  const wchar_t* p = text.data();
  const wchar_t* const end = p + text.size();
  // Splits the text into runs free of special characters, each encoded by one AppendUtf8 call,
  // followed by the entity that stopped the run: L"a<b" gives "a", "&lt;", "b".
  while (p != end) {
    const wchar_t* run = p;
    const char* entity = nullptr;
    while (p != end && (entity = Entity(*p)) == nullptr)
      ++p;
    Text::AppendUtf8(out_, run, static_cast<std::size_t>(p - run), Text::Utf8Form::SurrogatePairs);
    if (p != end) {
      out_ += entity;
      ++p;
    }
  }
}

} // namespace AMX_Sendora
