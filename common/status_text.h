#pragma once
// The words for the status codes a reading can carry: the short names of the
// README's table, the longer wording of the bench check, and the page's words.

#include "common/status_codes.h"

namespace kelvara {

// The name of a status code ("address not acknowledged" for -13), "ok" for 0,
// "unknown status" for a code outside the table. Never null.
const char* status_text(int code);

// What a bus code means for a person at the bench ("no acknowledge of its
// address" for -13), or null for 0 and for a code that is no bus code.
const char* bus_fault_text(int code);

// What a failed reading's status means, in words a person reads on the page
// ("no chip answers at this address" for -13); "unknown failure" for 0 and for
// a code outside the table. Never null.
const char* failure_words(int status);

}  // namespace kelvara
