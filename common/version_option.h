#pragma once
// "-version" and "--version", the same on every program: one line,
// "PROGRAM (Kelvara) VERSION", and exit status 0.

#include <ostream>

namespace kelvara {

// True when any argument after argv[0] is "-version" or "--version".
bool version_requested(int argc, const char* const argv[]);

// Writes "program (Kelvara) VERSION\n" to out.
void print_version(std::ostream& out, const char* program);

}  // namespace kelvara
