// Texts of the night's page: outside input (terminal names, database and
// terminal texts, file names) made safe to stand in HTML, and shown in full.
#pragma once

#include <string>
#include <string_view>

namespace ravlon::fleet {

// Returns valid UTF-8 `utf8` as HTML text, fit for an element's content and
// a quoted attribute value alike: < > & " ' as character references, every
// control character (C0, DEL, C1) and every bidirectional control (U+202A
// to U+202E, U+2066 to U+2069) written visibly as \xHH or \uHHHH, so that
// no text can open markup, end an attribute or turn the text around it.
// With `keepLineEnds` a line feed (and a CR before it) stays a line end and
// a tab stays a tab, for a <pre> block. Bytes that are no UTF-8 are shown
// as \xHH.
std::string htmlText(std::string_view utf8, bool keepLineEnds = false);

}  // namespace ravlon::fleet
