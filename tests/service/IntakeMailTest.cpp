// Reading the mails of the intake: the forms two real mail servers store
// (LF in a Maildir, CR LF as received), folded headers, the transfer
// encodings our client and others use, and what is refused.
#include "gatewayd/IntakeMail.h"

#include "NamedCases.h"

#include <gtest/gtest.h>

namespace {

using sendora_test::operator<<;

using gatewayd::IntakeMail;
using gatewayd::Op;
using gatewayd::OpFromSubject;
using gatewayd::ReadIntakeMail;

// One table row: the name gtest shows, the raw mail as stored, and the fields expected after
// reading it.
struct ReadCase {
  const char* name;
  std::string raw;
  IntakeMail expected;
};

class ReadIntakeMailTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadIntakeMailTest, Reads) {
  // ReadIntakeMail returns either the mail or a string with the reason it was refused.
  const auto read = ReadIntakeMail(GetParam().raw);
  // On failure, the refusal reason is printed so the broken row can be seen.
  ASSERT_TRUE(std::holds_alternative<IntakeMail>(read)) << std::get<std::string>(read);
  const IntakeMail& mail = std::get<IntakeMail>(read);
  const IntakeMail& expected = GetParam().expected;
  EXPECT_EQ(mail.subject, expected.subject);
  EXPECT_EQ(mail.from, expected.from);
  EXPECT_EQ(mail.messageId, expected.messageId);
  EXPECT_EQ(mail.autoSubmitted, expected.autoSubmitted);
  EXPECT_EQ(mail.body, expected.body);
}

// From keeps only the address and Message-ID keeps its brackets. Header names match in any case,
// and subject and body are trimmed, so '   CA1:  ' reads as 'CA1:' and '  {}\r\n\r\n' as '{}'. A
// folded Subject joins its continuation line. Quoted-printable turns =3D into '=' and drops soft
// breaks, and base64 may span lines. Auto-Submitted 'auto-replied' marks the mail, while 'No' in
// any case does not, and a missing From leaves it empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadIntakeMailTest,
    testing::Values(
        ReadCase{"MaildirLineEnds",
                 "Return-path: <a@x.org>\nFrom: \"Ann\" <ann@x.org>\nSubject: FSM:\n"
                 "Message-ID: <1.2@x.org>\n\n{\"a\":1}\n",
                 {"FSM:", "ann@x.org", "<1.2@x.org>", false, "{\"a\":1}"}},
        ReadCase{"CrLfAndHeaderCase",
                 "FROM: ann@x.org\r\nsubject:   CA1:  \r\n\r\n  {}\r\n\r\n",
                 {"CA1:", "ann@x.org", "", false, "{}"}},
        ReadCase{"FoldedSubject",
                 "From: a@x.org\nSubject:\n CA2:\n\nx",
                 {"CA2:", "a@x.org", "", false, "x"}},
        ReadCase{"QuotedPrintableSoftBreaks",
                 "From: a@x.org\nSubject: FSM:\nContent-Transfer-Encoding: Quoted-Printable\n\n"
                 "{\"text\":\"a=3Db\",\"to\":=\n\"+49\"}\n",
                 {"FSM:", "a@x.org", "", false, "{\"text\":\"a=b\",\"to\":\"+49\"}"}},
        ReadCase{"Base64",
                 "From: a@x.org\nSubject: FSM:\nContent-Transfer-Encoding: base64\n\n"
                 "eyJhIjox\nfQ==\n",
                 {"FSM:", "a@x.org", "", false, "{\"a\":1}"}},
        ReadCase{"TextPlainWithCharset",
                 "From: a@x.org\nSubject: FSM:\nContent-Type: text/plain; charset=ASCII\n"
                 "Content-Transfer-Encoding: 7bit\n\n{}",
                 {"FSM:", "a@x.org", "", false, "{}"}},
        ReadCase{"AutoSubmitted",
                 "From: a@x.org\nSubject: FSM:\nAuto-Submitted: auto-replied\n\n",
                 {"FSM:", "a@x.org", "", true, ""}},
        ReadCase{"AutoSubmittedNo",
                 "From: a@x.org\nSubject: FSM:\nAuto-Submitted: No\n\n",
                 {"FSM:", "a@x.org", "", false, ""}},
        ReadCase{"NoFrom", "Subject: FSM:\n\n{}", {"FSM:", "", "", false, "{}"}}),
    sendora_test::CaseName());

// A mail that must be refused, with the exact reason text expected.
struct RefusedCase {
  const char* name;
  std::string raw;
  const char* reason;
};

class RefusedIntakeMailTest : public testing::TestWithParam<RefusedCase> {};

// The reason is compared as a whole string, so any change to its wording breaks this test.
TEST_P(RefusedIntakeMailTest, GivesItsReason) {
  const auto read = ReadIntakeMail(GetParam().raw);
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), GetParam().reason);
}

// The oversized row also lacks a header end, yet its reason is the size, so the size is checked
// first. A folded line needs a header before it, and every other header line needs a name.
// Multipart and HTML bodies are refused, as is any transfer encoding not read above.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedIntakeMailTest,
    testing::Values(
        RefusedCase{"NoHeaderEnd", "From: a@x.org\nSubject: FSM:", "no header end"},
        RefusedCase{"Empty", "", "no header end"},
        RefusedCase{"FoldedFirstLine", " x\n\n", "a folded line before any header"},
        RefusedCase{"LineWithoutName", "just text\n\n{}", "a header line without a name"},
        RefusedCase{"Multipart", "Subject: FSM:\nContent-Type: multipart/mixed; boundary=x\n\n",
                    "not a plain text body"},
        RefusedCase{"Html", "Subject: FSM:\nContent-Type: text/html\n\n", "not a plain text body"},
        RefusedCase{"UnknownEncoding", "Subject: FSM:\nContent-Transfer-Encoding: x-uuencode\n\n",
                    "unknown transfer encoding"},
        // The reason never carries the body (it may hold an installation code).
        RefusedCase{"TooLarge", std::string(gatewayd::kMaxIntakeMailBytes + 1, 'x'),
                    "larger than 16 MiB"}),
    sendora_test::CaseName());

// Only these exact, case-sensitive subjects map to an operation. ReadIntakeMail trims the subject
// first, but OpFromSubject itself accepts no prefix, suffix or other letter case.
TEST(OpFromSubject, OnlyTheThreeSubjects) {
  EXPECT_EQ(OpFromSubject("FSM:"), Op::Send);
  EXPECT_EQ(OpFromSubject("CA1:"), Op::CreateAccount);
  EXPECT_EQ(OpFromSubject("CA2:"), Op::ConfirmAccount);
  for (const char* other : {"", "fsm:", "FSM", "Re: FSM:", "CA3:", "FSM: extra"})
    EXPECT_FALSE(OpFromSubject(other).has_value()) << other;
}

} // namespace
