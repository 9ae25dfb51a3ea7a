// A small RAII layer over the SQLite C interface: one connection, prepared statements with numbered
// parameters, errors as exceptions carrying the engine's own message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrune {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }  // extended result code

 private:
  int code_;
};

class SqliteStatement;

class SqliteConnection {
 public:
  // Opens read-write, creating the file, URI names allowed, without the engine's own locking (callers
  // serialise all use of the connection). Extended result codes are switched on.
  explicit SqliteConnection(const std::filesystem::path& path);
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  SqliteConnection& operator=(SqliteConnection&&) = delete;

  void busy_timeout(int milliseconds);
  // Runs one or more statements without parameters or results.
  void exec(const std::string& sql);
  SqliteStatement prepare(std::string_view sql);

  sqlite3* handle() const { return db_; }
  [[noreturn]] void fail(int code) const;

 private:
  sqlite3* db_ = nullptr;
};

// Runs `fn` inside BEGIN IMMEDIATE / COMMIT; any exception rolls back and propagates.
template <typename Fn>
auto in_transaction(SqliteConnection& db, Fn&& fn) -> decltype(fn()) {
  db.exec("BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      db.exec("COMMIT");
    } else {
      auto result = fn();
      db.exec("COMMIT");
      return result;
    }
  } catch (...) {
    try {
      db.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

class SqliteStatement {
 public:
  SqliteStatement(const SqliteConnection& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  SqliteStatement& operator=(SqliteStatement&&) = delete;

  // Parameters are numbered from 1 (?1, ?2, ...).
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, std::int64_t value);

  // Steps once: true when a row is ready, false when the statement is done.
  bool step();
  // Steps to the end, for statements without results.
  void run();
  // Makes the statement ready to run again with new parameters.
  void reset();

  std::string text(int column) const;
  // The column's text as the engine holds it, valid until the next step or reset.
  std::string_view text_view(int column) const;
  std::int64_t integer(int column) const;

 private:
  const SqliteConnection* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace kestrune
