#pragma once
// The page template: copied piece by piece, with the readings and the reload
// time put in place of their tokens.

#include <iosfwd>

namespace kelvara {

inline constexpr char TEMPLATE_FILE[] = "skeleton.html";

// Copies the template to out piece by piece (a line, or 1023 bytes of a longer
// one). Where a piece's first apostrophe starts 'RESULTS' or 'RELOAD_TIME',
// that one token becomes the readings or the reload time in milliseconds.
void fill_template(std::istream& page_template, std::ostream& out, const char* readings,
                   int reload);

}  // namespace kelvara
