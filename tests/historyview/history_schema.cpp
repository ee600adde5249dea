#include "tests/historyview/history_db.h"

#include <string>

#include "history/history_schema.h"

namespace kelvara::test {

namespace {

// The recorder's own schema, with the pragmas it opens a new database with.
const std::string schema_text = "PRAGMA journal_mode=WAL;\nPRAGMA user_version = " +
                                std::to_string(HISTORY_USER_VERSION) + ";\n" + kelvara::HISTORY_SCHEMA_SQL;

}  // namespace

const char* const HISTORY_SCHEMA_SQL = schema_text.c_str();

}  // namespace kelvara::test
