/*
 * Recognises the version flags anywhere after the program name and prints the single version line.
 */
#include "common/version_option.h"

#include <cstring>

#include "common/version.h"

namespace kelvara {

bool version_requested(int argc, const char* const argv[])
{
    // Starting at 1 means argv[0] never counts, and a flag after other options still matches.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-version") == 0 || std::strcmp(argv[i], "--version") == 0)
            return true;
    }
    return false;
}

void print_version(std::ostream& out, const char* program)
{
    out << program << " (Kelvara) " << KELVARA_VERSION << "\n";
}

}  // namespace kelvara
