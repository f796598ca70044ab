/*
 * Wraps the SQLite C library in two owning types that throw on failure. SqliteDatabase opens one
 * connection with umask 077 and turns off extended result codes, so the codes in each SqliteError
 * can be compared against SQLite's primary values. SqliteStatement prepares against that
 * connection's raw handle, binds parameters, steps rows and reads columns; Reset, or Run which
 * calls it, must come before the statement is reused. Each failure copies SQLite's own message
 * text into the exception.
 */
#include "platform/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

namespace platform {
namespace {

// Uses the connection's last message when there is a connection, else SQLite's generic text for
// rc. The mask keeps only the primary code, e.g. SQLITE_IOERR_READ (266) becomes SQLITE_IOERR
// (10), which damaged() expects.
[[noreturn]] void Fail(sqlite3* db, int rc, const std::string& what) {
  std::string text = what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  throw SqliteError(text, rc & 0xff);
}

}  // namespace

bool SqliteError::damaged() const { return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB; }

// Closes any earlier connection first, so calling Open again does not leak a handle.
void SqliteDatabase::Open(const std::string& path, int busy_ms) {
  Close();
  // The record names the user's mail: nobody else may read it. SQLite creates the
  // database and its journal files with the process's umask.
  mode_t old_mask = umask(077);
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  // The mask is put back before any throw, so it changes the umask for this call only.
  umask(old_mask);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can leave a handle behind even when it fails; its message is read first, and
    // then Close frees it.
    std::string text = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    Close();
    throw SqliteError(text, rc);
  }
  // With extended codes off, the rc values that Exec and Step pass on stay primary codes.
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, busy_ms);
}

void SqliteDatabase::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// sqlite3_exec allocates the error text; it is copied into a std::string before sqlite3_free
// releases it.
void SqliteDatabase::Exec(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string text = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SqliteError(text, rc);
  }
}

// quick_check returns the single row "ok" when it finds no fault. A missing row is also taken as
// ok; otherwise the first row's text goes into a SQLITE_CORRUPT error.
void SqliteDatabase::CheckIntact() {
  SqliteStatement check(*this, "PRAGMA quick_check");
  std::string verdict = check.Step() ? check.Text(0) : std::string("ok");
  if (verdict != "ok") throw SqliteError("database disk image is malformed: " + verdict, SQLITE_CORRUPT);
}

SqliteStatement::SqliteStatement(SqliteDatabase& db, const std::string& sql) : db_(db.handle()) {
  // Only the first statement in sql is prepared, because the tail pointer is not asked for.
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) Fail(db_, rc, "cannot prepare \"" + sql + "\"");
}

SqliteStatement::~SqliteStatement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The moved-from statement is left with null handles, so its destructor finalizes nothing.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void SqliteStatement::Check(int rc) const {
  if (rc != SQLITE_OK) Fail(db_, rc, "cannot bind");
}

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
  Check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so value may be destroyed as soon as this returns.
SqliteStatement& SqliteStatement::Bind(int index, const std::string& value) {
  Check(sqlite3_bind_text(stmt_, index, value.data(), int(value.size()), SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
  Check(sqlite3_bind_null(stmt_, index));
  return *this;
}

// Any result other than a row or done is an error: the statement is reset and the call throws.
bool SqliteStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement is reset so that it can run again once the cause is gone.
  sqlite3_reset(stmt_);
  Fail(db_, rc, "database error");
}

// Reset also clears the bindings, so each later run must bind its parameters again.
void SqliteStatement::Run() {
  while (Step()) {
  }
  Reset();
}

void SqliteStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<int64_t> SqliteStatement::OptionalInt(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

// The byte count is asked for after the text, so it matches the converted text and keeps embedded
// zero bytes. A NULL column gives empty text.
std::string SqliteStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), std::size_t(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

}  // namespace platform
