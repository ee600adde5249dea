#pragma once
// The names of the status codes a reading can carry, as the README's table
// gives them: the bus codes, and the code kvpage gives a sensor when kvserver
// did not answer.

namespace kelvara {

// Every requested sensor gets this when kvserver gave no answer in time, a
// wrong one, or THERM_SERVER could not be used.
inline constexpr int STATUS_NO_ANSWER = -30;

// The name of a status code ("address not acknowledged" for -13), "ok" for 0,
// "unknown status" for a code outside the table. Never null.
const char* status_text(int code);

}  // namespace kelvara
