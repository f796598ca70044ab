// A thin seam over SQLite: one database connection and its prepared statements.
// Errors become SqliteError with SQLite's own text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& text, int code) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }
  // The file is not a database, or its content is damaged.
  bool damaged() const;

 private:
  int code_;
};

class SqliteStatement;

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  ~SqliteDatabase() { Close(); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Opens (creating) the database file at path, or an in-memory one for ":memory:".
  // The file is created with mode 0600; writers wait up to busy_ms for each other.
  void Open(const std::string& path, int busy_ms = 5000);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Runs one or more statements without results.
  void Exec(const std::string& sql);
  // A quick check of the file's structure; throws a damaged() SqliteError when it
  // finds a fault.
  void CheckIntact();
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement; Reset after each use to run it again.
class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(SqliteDatabase& db, const std::string& sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters count from 1.
  SqliteStatement& Bind(int index, int64_t value);
  SqliteStatement& Bind(int index, const std::string& value);
  SqliteStatement& BindNull(int index);
  // True while a row is there to read; false when done.
  bool Step();
  // Steps to the end (a statement without results).
  void Run();
  void Reset();

  int64_t Int(int column) const;  // columns count from 0
  std::optional<int64_t> OptionalInt(int column) const;
  std::string Text(int column) const;

 private:
  void Check(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace platform
