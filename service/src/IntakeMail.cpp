#include "gatewayd/IntakeMail.h"

#include "amx/MailEncoding.h"
#include "text/Base64.h"
#include "text/Letters.h"
#include "text/Trim.h"

#include <algorithm>
#include <vector>

namespace gatewayd {
namespace {

struct HeaderField {
  std::string name; // lower case
  std::string value;
};

std::string Trim(std::string_view text) {
  return std::string(Text::Trim(text));
}

// The header fields up to the first empty line (folded lines unfolded) and
// where the body starts; a reason when there is no such header block.
std::variant<std::vector<HeaderField>, std::string> ReadHeader(std::string_view raw,
                                                               std::size_t& bodyStart) {
  std::vector<HeaderField> fields;
  for (std::size_t pos = 0;;) {
    const std::size_t newline = raw.find('\n', pos);
    if (newline == std::string_view::npos)
      return std::string("no header end");
    std::string_view line = raw.substr(pos, newline - pos);
    pos = newline + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty()) {
      bodyStart = pos;
      return fields;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (fields.empty())
        return std::string("a folded line before any header");
      fields.back().value += line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
      return std::string("a header line without a name");
    fields.push_back(
        {Text::LowerAZ(Trim(line.substr(0, colon))), std::string(line.substr(colon + 1))});
  }
}

// The first field of that name, trimmed; "" when there is none.
std::string Field(const std::vector<HeaderField>& fields, const char* name) {
  for (const HeaderField& f : fields)
    if (f.name == name)
      return Trim(f.value);
  return {};
}

//   "Ann <ann@x.org>" => "ann@x.org";  "ann@x.org" => "ann@x.org"
std::string AddressOf(const std::string& from) {
  const std::size_t open = from.rfind('<');
  const std::size_t close = open == std::string::npos ? open : from.find('>', open);
  if (close != std::string::npos)
    return Trim(std::string_view(from).substr(open + 1, close - open - 1));
  return from;
}

} // namespace

std::variant<IntakeMail, std::string> ReadIntakeMail(std::string_view raw) {
  if (raw.size() > kMaxIntakeMailBytes)
    return std::string("larger than 16 MiB");
  std::size_t bodyStart = 0;
  auto header = ReadHeader(raw, bodyStart);
  if (const auto* reason = std::get_if<std::string>(&header))
    return *reason;
  const auto& fields = std::get<std::vector<HeaderField>>(header);

  const std::string type = Text::LowerAZ(Field(fields, "content-type"));
  if (!type.empty() && Trim(type.substr(0, type.find(';'))) != "text/plain")
    return std::string("not a plain text body");
  const std::string encoding = Text::LowerAZ(Field(fields, "content-transfer-encoding"));
  const std::string body(raw.substr(bodyStart));
  IntakeMail mail;
  if (encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary")
    mail.body = body;
  else if (encoding == "quoted-printable")
    mail.body = AMX::Convert::DecodeQuotedPrintable(body);
  else if (encoding == "base64")
    mail.body = Text::DecodeBase64(body);
  else
    return std::string("unknown transfer encoding");
  mail.body = Trim(mail.body);
  mail.subject = Field(fields, "subject");
  mail.from = AddressOf(Field(fields, "from"));
  mail.messageId = Field(fields, "message-id");
  const std::string autoSubmitted = Text::LowerAZ(Field(fields, "auto-submitted"));
  mail.autoSubmitted = !autoSubmitted.empty() && autoSubmitted != "no";
  return mail;
}

std::optional<Op> OpFromSubject(std::string_view subject) {
  if (subject == "FSM:")
    return Op::Send;
  if (subject == "CA1:")
    return Op::CreateAccount;
  if (subject == "CA2:")
    return Op::ConfirmAccount;
  return std::nullopt;
}

} // namespace gatewayd
