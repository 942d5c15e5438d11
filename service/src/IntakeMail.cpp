/*
 * Parses a raw mail into the few fields the service acts on, and judges whether its
 * Authentication-Results vouch for the From domain. ReadIntakeMail separates the header block from
 * the body, accepts only text/plain, and decodes the body by its transfer encoding. Rejections
 * come back as a reason string in the variant. CheckAuthentication reads the stored results and
 * considers only those of the named server, and OpFromSubject maps exact subjects to operations.
 */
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
  // Lines end in LF with an optional CR. A folded line is appended to the previous value with its
  // leading whitespace kept. Names are trimmed and lower-cased, while values stay untrimmed. Input
  // without an empty line gives "no header end".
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
    // A colon at position 0 would give an empty name.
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
  // The size is checked before any parsing.
  if (raw.size() > kMaxIntakeMailBytes)
    return std::string("larger than 16 MiB");
  std::size_t bodyStart = 0;
  auto header = ReadHeader(raw, bodyStart);
  if (const auto* reason = std::get_if<std::string>(&header))
    return *reason;
  const auto& fields = std::get<std::vector<HeaderField>>(header);

  const std::string type = Text::LowerAZ(Field(fields, "content-type"));
  // Parameters after ';' are ignored, so "text/plain; charset=utf-8" passes. A mail without
  // Content-Type is treated as plain text.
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
  // Any value other than "no", such as "auto-replied", marks the mail as automatic.
  mail.autoSubmitted = !autoSubmitted.empty() && autoSubmitted != "no";
  for (const HeaderField& f : fields)
    if (f.name == "authentication-results")
      mail.authenticationResults.push_back(Trim(f.value));
  return mail;
}

namespace {

// "a (comment (nested)) b" => "a  b"
std::string WithoutComments(const std::string& text) {
  // A quote toggles only outside comments. Depth rises before the output test and falls after it,
  // so both '(' and ')' are dropped along with their contents.
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"' && depth == 0)
      quoted = !quoted;
    if (!quoted && c == '(')
      ++depth;
    if (depth == 0)
      out += c;
    if (!quoted && c == ')' && depth > 0)
      --depth;
  }
  return out;
}

std::vector<std::string> Split(const std::string& text, const char* separators) {
  // Pieces are trimmed, and empty ones are dropped, so ";;" gives no parts.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, start);
    std::string part = Trim(std::string_view(text).substr(start, end - start));
    if (!part.empty())
      parts.push_back(std::move(part));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

std::string DomainOf(std::string address) {
  if (address.size() >= 2 && address.front() == '"' && address.back() == '"')
    address = address.substr(1, address.size() - 2);
  // Without an '@', rfind gives npos and npos + 1 wraps to 0, so the whole text is taken as the
  // domain.
  return Text::LowerAZ(address.substr(address.rfind('@') + 1));
}

// The From domain is the authenticated one or below it.
bool Aligned(const std::string& fromDomain, const std::string& domain) {
  if (domain.empty())
    return false;
  // Requires a dot boundary: mail.x.org aligns with x.org, but badx.org does not.
  return fromDomain == domain || (fromDomain.size() > domain.size() &&
                                  fromDomain.compare(fromDomain.size() - domain.size() - 1,
                                                     std::string::npos, "." + domain) == 0);
}

// One result of a field ("spf=pass smtp.mailfrom=ann@x.org"): a pass
// that vouches for the From domain.
bool PassesFor(const std::string& result, const std::string& fromDomain) {
  // The first word is the method and verdict. The method is the text before '/' or '=', so
  // "dkim=pass header.d=x.org" passes for From domain a.x.org. SPF counts only through
  // smtp.mailfrom, and DKIM only through header.d or header.i.
  const std::vector<std::string> words = Split(result, " \t");
  if (words.empty())
    return false;
  const std::string verdict = Text::LowerAZ(words[0]);
  const std::string method = verdict.substr(0, verdict.find_first_of("/="));
  if (verdict.substr(verdict.find('=') + 1) != "pass" || (method != "spf" && method != "dkim"))
    return false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t eq = words[i].find('=');
    if (eq == std::string::npos)
      continue;
    const std::string property = Text::LowerAZ(words[i].substr(0, eq));
    const std::string domain = DomainOf(words[i].substr(eq + 1));
    if ((method == "spf" && property == "smtp.mailfrom") ||
        (method == "dkim" && (property == "header.d" || property == "header.i")))
      if (Aligned(fromDomain, domain))
        return true;
  }
  return false;
}

} // namespace

MailAuth CheckAuthentication(const IntakeMail& mail, const std::string& authservId) {
  const std::string fromDomain = DomainOf(mail.from);
  MailAuth verdict = MailAuth::NotRecorded;
  for (const std::string& field : mail.authenticationResults) {
    // The first part of a field is the server's identifier; the remaining parts are individual
    // results.
    const std::vector<std::string> parts = Split(WithoutComments(field), ";");
    if (parts.empty())
      continue;
    const std::string server = parts[0].substr(0, parts[0].find_first_of(" \t"));
    // Fields from other servers are skipped when authservId is given. With an empty authservId,
    // every field counts.
    if (!authservId.empty() && !Text::EqualIgnoringCase(server, authservId))
      continue;
    // NotRecorded remains only when no field counted; a counted field with no aligned pass leaves
    // Failed, and any aligned pass returns Passed at once.
    verdict = MailAuth::Failed;
    for (std::size_t i = 1; i < parts.size(); ++i)
      if (PassesFor(parts[i], fromDomain))
        return MailAuth::Passed;
  }
  return verdict;
}

std::optional<Op> OpFromSubject(std::string_view subject) {
  // Only exact matches count: case, spacing and extra text all give nullopt.
  if (subject == "FSM:")
    return Op::Send;
  if (subject == "CA1:")
    return Op::CreateAccount;
  if (subject == "CA2:")
    return Op::ConfirmAccount;
  return std::nullopt;
}

} // namespace gatewayd
