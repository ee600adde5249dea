#pragma once
// kvpage's response: a plain-text line, or the HTML header and the page
// template filled in, or the built-in page when the template can't be opened.

#include <iosfwd>

#include "cgi/page_settings.h"

namespace kelvara {

inline constexpr char HTML_HEADER[] = "Content-type: text/html\n\n";
inline constexpr char PLAIN_HEADER[] = "Content-type: text/plain\n\n";

// The two halves of the page written when the template can't be opened.
extern const char FALLBACK_PAGE_HEAD[];
extern const char FALLBACK_PAGE_TAIL[];

// The plain-text reply: header, readings, line feed.
void write_plain_reply(std::ostream& out, const char* readings);

// The built-in page: head, readings, tail, each followed by a line feed.
void write_builtin_page(std::ostream& out, const char* readings);

// The whole response for these settings: plain text, or the HTML header and
// the template at template_path, or the built-in page when it can't be opened.
void write_response(std::ostream& out, const PageSettings& settings, const char* readings,
                    const char* template_path);

}  // namespace kelvara
