/*
 * Wraps a sqlite3 connection and its prepared statements in C++ objects. A Database turns SQL text
 * into a Statement; the caller binds values by index, steps to a row and reads its columns, or
 * runs the statement to its end. A Transaction holds a reference to its Database, so the Database
 * must outlive it, and commit() is the explicit step that ends a group of statements as done.
 */
#pragma once

// A thin layer over sqlite3: prepared statements with bound parameters only.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace devservice {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement {
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, long long value);
    Statement &bind(int index, int value) { return bind(index, (long long)value); }
    Statement &bind(int index, const QString &value);
    Statement &bind(int index, const std::string &value);
    Statement &bindBlob(int index, const QByteArray &value);
    Statement &bindNull(int index);

    // Steps once; true while a row is available.
    bool step();
    // Discards the rows it steps over, so it suits INSERT, UPDATE and DELETE.
    void run()
    {
        while (step()) {
        }
    }

    std::int64_t integer(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};

class Database {
public:
    explicit Database(const QString &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void execute(const char *sql); // fixed statements without parameters only
    // Statement has no copy or move constructor; returning the temporary works because C++17
    // constructs it directly in the caller's variable.
    Statement prepare(const char *sql) { return Statement(m_db, sql); }
    std::int64_t lastInsertId() const;
    int changes() const;

    class Transaction {
    public:
        explicit Transaction(Database &db);
        ~Transaction();
        void commit();

    private:
        Database &m_db;
        bool m_done = false;
    };

private:
    sqlite3 *m_db = nullptr;
};

} // namespace devservice
