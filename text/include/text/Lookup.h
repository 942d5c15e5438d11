// How a part of the program asks for its texts without knowing where they
// come from: a resource key in, the text out.
#pragma once

#include <functional>
#include <string>

namespace Text {

// The text of a resource key ("IDS_ERR_Title") in the language the caller
// chose; what it gives for a key without a text is the caller's choice (the
// application gives the key itself).
using Lookup = std::function<std::wstring(const std::wstring& key)>;

} // namespace Text
