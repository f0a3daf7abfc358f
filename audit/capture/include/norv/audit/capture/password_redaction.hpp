#pragma once

#include <string>

// The one rule by which every recorded query text, of every hook, leaves out passwords.
namespace norv::audit::redaction {

// The text up to and including its first "password" (in any ASCII case, also inside a longer
// word), then " <REDACTED>". A Unicode-escape literal (U&"…" or U&'…', the U in any case) can
// spell the word without its letters, so the first one counts as the word standing there: the
// text before it, then "password <REDACTED>". Whichever comes first decides; a text with
// neither is returned as it is. Everything else of the text keeps its bytes and its case.
std::string redact_password(std::string text);

}  // namespace norv::audit::redaction
