// Text from outside (a message, an account ID, a mail's file name, a
// relay's answer) on its way to the operator's terminal or log. Nothing
// that a terminal acts on gets through raw: C0 and C1 controls, DEL,
// bidirectional overrides, isolates and marks (which reorder what the
// operator reads) and bytes that are no UTF-8 are shown escaped.
//
//   EscapedText("a\x1b[2J\n")         => "a\x1B[2J\n" (as the letters \ x 1 B, \ n)
//   EscapedText("evil\u202Etxt.exe")  => "evil\u202Etxt.exe" (as the letters \ u 2 0 2 E)
//   LogWord("ann smith")              => "ann_smith";  LogWord("") => "-"
//   LogPhrase("line 1\nline 2")       => "line 1 line 2"
//
// Plain functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gatewayd {

// Every control escaped: "\n", "\r", "\t", "\xHH" for other C0 controls,
// DEL and bytes that are no UTF-8, "\uHHHH" for C1 controls and the
// bidirectional controls.
std::string EscapedText(std::string_view text);

// One word of a log line: blanks and C0 controls become "_", the rest as
// EscapedText; an empty text "-".
std::string LogWord(std::string_view text);

// A phrase of a log line, at most maxBytes of it: C0 controls become
// blanks, the rest as EscapedText.
std::string LogPhrase(std::string_view text, std::size_t maxBytes = 200);

} // namespace gatewayd
