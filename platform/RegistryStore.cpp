/*
 * Keeps a registry in SQLite database files called hives. Keys are rows of a tree table and values
 * are rows tied to their key. Only the user and machine hives open files; the other hive slots
 * stay empty. A process-wide state maps numbered handles and seven fixed root handles to TOpenKey
 * objects, each pointing at a shared THive, a key id and the access it was opened with. Each
 * public call clears the thread's detail text, looks the handle up, runs its work in a hive
 * transaction under the hive's recursive mutex, and passes its result through Done, which sets the
 * last error. Names match case-insensitively through a case-folded copy stored beside each name.
 */
#include "platform/RegistryStore.h"

#include "foundation/runtime/LastError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegistryStore {

namespace {

// "The configuration registry database is corrupt"; not among the common codes.
constexpr uint32_t cErrorBadDb = 1009;
// Id of the root key row, inserted with the schema; Alive accepts it without a query, even in an
// empty hive.
constexpr int64_t cRootId = 1;
// Other programs may hold the hive for a moment; wait rather than fail.
constexpr auto cBusyTimeout = std::chrono::seconds(10);
// Root handles are cFirstRoot through cFirstRoot + 6; AddHandle keeps its numbers below
// cFirstRoot, so the two ranges never meet.
constexpr uint32_t cFirstRoot = 0x80000000u;
constexpr int cRootCount = 7;

// Detail text of the failure being reported (the database's own message), per thread.
thread_local QString tDetail;

// Waits for a hive another program holds. The library's own time-out handler sleeps up to
// 100 ms between tries, so a program that writes in a loop releases and takes the lock again in
// between and the waiter starves; short, jittered sleeps find the free moments.
int BusyHandler(void* /*_data*/, int _count) {
  // Kept per thread, because each waiting thread times its own wait. _count 0 starts a new wait;
  // once 10 s have passed the handler returns 0 and SQLite gives up with SQLITE_BUSY.
  thread_local std::chrono::steady_clock::time_point tWaitStart;
  thread_local std::minstd_rand tJitter{std::random_device{}()};
  const auto now = std::chrono::steady_clock::now();
  if (_count == 0)
    tWaitStart = now;
  else if (now - tWaitStart >= cBusyTimeout)
    return 0;
  // Sleeps between 200 and 1999 microseconds.
  std::this_thread::sleep_for(std::chrono::microseconds(200 + tJitter() % 1800));
  return 1;
}

// Each public result passes through here. A failure sets the last error, with the database message
// when Fail recorded one. The detail is cleared on success as well, so it never carries over to
// the next call on this thread.
uint32_t Done(uint32_t _rc) {
  if (_rc != ERROR_SUCCESS) {
    if (tDetail.isEmpty())
      SetLastError(_rc);
    else
      SetLastError(_rc, tDetail);
  }
  tDetail.clear();
  return _rc;
}

// Any UTF-16 text is a name, as on Windows, lone surrogates included; only NUL is not.
bool ValidName(const QString& _name, int _maxLength) {
  // The length counts UTF-16 units, so a character outside the BMP counts as two.
  return _name.size() <= _maxLength && !_name.contains(QChar(0));
}

// Splits a key path into its names. Leading and trailing delimiters are tolerated as on
// Windows; an empty name between two delimiters, or a name too long, is invalid.
uint32_t SplitPath(const QString& _path, QStringList& _names) {
  // Example: '\A\B\' gives A and B, while 'A\\B' has an empty middle name and fails. '' or '\\'
  // gives no names, which callers take as the base key itself.
  _names.clear();
  qsizetype begin = 0;
  qsizetype end = _path.size();
  while (begin < end && _path.at(begin) == QLatin1Char('\\'))
    ++begin;
  while (end > begin && _path.at(end - 1) == QLatin1Char('\\'))
    --end;
  if (begin == end)
    return ERROR_SUCCESS;
  _names = _path.mid(begin, end - begin).split(QLatin1Char('\\'));
  for (const QString& name : std::as_const(_names))
    if (name.isEmpty() || !ValidName(name, cMaxKeyNameLength))
      return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Names are stored as UTF-8, a lone surrogate as the three bytes UTF-8 gives any other code
// point of its range, so that every UTF-16 name comes back exactly (a decoder that drops a
// leading byte-order mark or replaces a lone surrogate would merge or lose names). A name
// without lone surrogates is plain UTF-8, as the rows of earlier hives were written.
QByteArray StoredName(QStringView _name) {
  // A valid surrogate pair is joined into one code point and takes the four-byte branch; an
  // unpaired surrogate falls through to the three-byte branch, so a lone U+D800 becomes ED A0 80.
  QByteArray bytes;
  bytes.reserve(_name.size() * 3);
  for (qsizetype i = 0; i < _name.size(); ++i) {
    char32_t c = _name[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < _name.size() && _name[i + 1].isLowSurrogate())
      c = QChar::surrogateToUcs4(char16_t(c), _name[++i].unicode());
    if (c < 0x80) {
      bytes.append(char(c));
    } else if (c < 0x800) {
      bytes.append(char(0xC0 | (c >> 6)));
      bytes.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      bytes.append(char(0xE0 | (c >> 12)));
      bytes.append(char(0x80 | ((c >> 6) & 0x3F)));
      bytes.append(char(0x80 | (c & 0x3F)));
    } else {
      bytes.append(char(0xF0 | (c >> 18)));
      bytes.append(char(0x80 | ((c >> 12) & 0x3F)));
      bytes.append(char(0x80 | ((c >> 6) & 0x3F)));
      bytes.append(char(0x80 | (c & 0x3F)));
    }
  }
  return bytes;
}

// The name StoredName wrote. A byte that begins no sequence of that form (which no writer of
// this store leaves) reads as U+FFFD.
QString NameFromStored(QByteArrayView _bytes) {
  QString name;
  name.reserve(_bytes.size());
  // Reads past the end give 0, which is never a continuation byte, so a truncated sequence fails
  // its check instead of reading out of range.
  const auto byte = [&](qsizetype _i) { return _i < _bytes.size() ? uint8_t(_bytes[_i]) : 0; };
  const auto continuation = [&](qsizetype _i) { return (byte(_i) & 0xC0) == 0x80; };
  for (qsizetype i = 0; i < _bytes.size();) {
    const uint8_t lead = byte(i);
    char32_t c = 0xFFFD;
    qsizetype length = 1;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
      c = char32_t(lead & 0x1F) << 6 | (byte(i + 1) & 0x3F);
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2) &&
               (lead != 0xE0 || byte(i + 1) >= 0xA0)) {
      // The E0 test rejects overlong forms, but ED followed by A0 to BF is let through, so the
      // lone surrogates written by StoredName decode back to themselves.
      c = char32_t(lead & 0x0F) << 12 | char32_t(byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3) && (lead != 0xF0 || byte(i + 1) >= 0x90) &&
               (lead != 0xF4 || byte(i + 1) < 0x90)) {
      // The F0 and F4 bounds on the second byte keep results within U+10000 to U+10FFFF.
      c = char32_t(lead & 0x07) << 18 | char32_t(byte(i + 1) & 0x3F) << 12 |
          char32_t(byte(i + 2) & 0x3F) << 6 | (byte(i + 3) & 0x3F);
      length = 4;
    }
    // Code points above U+FFFF are split into a surrogate pair again, undoing the joining in
    // StoredName.
    if (c >= 0x10000) {
      name.append(QChar(QChar::highSurrogate(c)));
      name.append(QChar(QChar::lowSurrogate(c)));
    } else {
      name.append(QChar(char16_t(c)));
    }
    i += length;
  }
  return name;
}

// Keys and values are matched through this folded form, which the fold columns hold and which is
// UNIQUE per parent; the name columns keep the spelling as written, so 'Run' and 'RUN' are the
// same entry.
QString Fold(const QString& _name) {
  return _name.toCaseFolded();
}

// A prepared statement with bound parameters.
class TStmt {
public:
  // A failed prepare leaves FStmt null and keeps its code in FRc. Binds then do nothing and Step
  // returns that code, so callers meet the error at Step.
  TStmt(sqlite3* _db, const char* _sql) {
    FRc = sqlite3_prepare_v2(_db, _sql, -1, &FStmt, nullptr);
  }
  ~TStmt() { sqlite3_finalize(FStmt); }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;

  void Bind(int _index, int64_t _value) {
    if (FStmt)
      sqlite3_bind_int64(FStmt, _index, _value);
  }
  void Bind(int _index, const QString& _text) {
    if (!FStmt)
      return;
    // Binds the bytes of StoredName; SQLITE_TRANSIENT makes SQLite copy them, because bytes dies
    // when this call returns.
    const QByteArray bytes = StoredName(_text);
    sqlite3_bind_text(FStmt, _index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int _index, QByteArrayView _data) {
    if (!FStmt)
      return;
    // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
    if (_data.isEmpty())
      sqlite3_bind_zeroblob(FStmt, _index, 0);
    else
      sqlite3_bind_blob(FStmt, _index, _data.data(), int(_data.size()), SQLITE_TRANSIENT);
  }
  int Step() { return FRc == SQLITE_OK ? sqlite3_step(FStmt) : FRc; }

  int64_t Int(int _col) const { return sqlite3_column_int64(FStmt, _col); }
  QString Text(int _col) const {
    // Raw bytes: the text form would have SQLite check them as UTF-8.
    const void* bytes = sqlite3_column_blob(FStmt, _col);
    return NameFromStored(
        QByteArrayView(static_cast<const char*>(bytes), sqlite3_column_bytes(FStmt, _col)));
  }
  QByteArray Blob(int _col) const {
    const void* data = sqlite3_column_blob(FStmt, _col);
    // A NULL or empty column gives a null pointer and size 0, which makes an empty array.
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(FStmt, _col));
  }

private:
  sqlite3_stmt* FStmt = nullptr;
  int FRc = SQLITE_OK;
};

// Only the primary code in the low byte is examined, so extended codes map like their base; any
// code not listed becomes a read or write error, depending on the operation.
uint32_t SqlCode(int _rc, bool _write) {
  switch (_rc & 0xff) {
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return ERROR_LOCK_VIOLATION;
  case SQLITE_READONLY:
  case SQLITE_PERM:
  case SQLITE_AUTH:
    return ERROR_ACCESS_DENIED;
  case SQLITE_FULL:
    return ERROR_DISK_FULL;
  case SQLITE_NOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  case SQLITE_TOOBIG:
    return ERROR_INVALID_PARAMETER;
  case SQLITE_CANTOPEN:
    return ERROR_CANTOPEN;
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    return cErrorBadDb;
  default:
    return _write ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

QString EnvPath(const char* _name) {
  return qEnvironmentVariable(_name);
}

// An explicitly given file comes first; otherwise XDG_CONFIG_HOME is used only when it is
// absolute, with ~/.config in its place.
QString UserHiveFile() {
  QString path = EnvPath("ZENTAVO_USER_REGISTRY");
  if (!path.isEmpty())
    return path;
  QString config = EnvPath("XDG_CONFIG_HOME");
  if (config.isEmpty() || QDir::isRelativePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/zentavo/registry/user.db");
}

QString MachineHiveFile() {
  const QString path = EnvPath("ZENTAVO_MACHINE_REGISTRY");
  return path.isEmpty() ? QStringLiteral("/var/lib/zentavo/registry/machine.db") : path;
}

// Creates the missing folders of _dir with _mode; existing folders are left as they are.
void MakeFolders(const QString& _dir, mode_t _mode) {
  // Walks the absolute path one component at a time from '/', creating each missing folder and
  // leaving existing ones with their mode. Any mkdir failure other than EEXIST stops the walk
  // silently.
  const QString clean = QDir::cleanPath(QDir(_dir).absolutePath());
  QString path;
  for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    path += QLatin1Char('/') + part;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0)
      continue;
    if (::mkdir(native.constData(), _mode) != 0 && errno != EEXIST)
      return;
  }
}

// Writable means the folder accepts writes and the file either does not exist yet or is itself
// writable; access() checks with the real user and group ids.
bool DefaultWritable(const QString& _dbFile) {
  const QByteArray dir = QFile::encodeName(QFileInfo(_dbFile).absolutePath());
  if (::access(dir.constData(), W_OK) != 0)
    return false;
  const QByteArray file = QFile::encodeName(_dbFile);
  return ::access(file.constData(), F_OK) != 0 || ::access(file.constData(), W_OK) == 0;
}

} // namespace

namespace Detail {

// One hive: a database connection shared by the threads of this process, or no database at all
// (an empty hive, which reads as a root without keys or values and refuses every change).
class THive {
public:
  THive() = default;
  ~THive() {
    if (FDb)
      sqlite3_close_v2(FDb);
  }
  THive(const THive&) = delete;
  THive& operator=(const THive&) = delete;

  // Held for every use of the connection; a TTransaction holds it from begin to end.
  std::recursive_mutex Mutex;

  // Called once per hive, from HiveLocked under the state mutex; its failure is stored rather than
  // returned.
  void Open(const QString& _file, bool _private, const std::function<bool(const QString&)>& _probe);
  bool Writable() const { return FWritable; }

  // Runs _body inside a transaction (or a savepoint when one is already open).
  template <class F> uint32_t Run(bool _write, F&& _body) {
    // A failed Begin returns before the body runs and leaves FDepth unchanged, so only a
    // successful Begin is paired with End.
    if (const uint32_t rc = Begin(_write))
      return rc;
    return End(_body());
  }
  uint32_t Begin(bool _write);
  uint32_t End(uint32_t _rc);

  uint32_t Alive(int64_t _id);
  uint32_t Walk(int64_t _from, const QStringList& _names, bool _create, bool _mayCreate,
                int64_t& _id, bool* _created);
  uint32_t SetValue(int64_t _key, const QString& _name, uint32_t _type, QByteArrayView _data);
  uint32_t QueryValue(int64_t _key, const QString& _name, uint32_t* _type, QByteArray* _data);
  uint32_t DeleteValue(int64_t _key, const QString& _name);
  uint32_t DeleteTree(int64_t _key);
  uint32_t QueryInfo(int64_t _key, TKeyInfo& _info);
  uint32_t SubKeyNames(int64_t _key, std::vector<QString>& _names);
  uint32_t Values(int64_t _key, std::vector<TValue>& _values);

private:
  uint32_t Fail(int _rc, bool _write);
  uint32_t Exec(const char* _sql);
  uint32_t CreateSchema();
  uint32_t FindChild(int64_t _parent, const QString& _name, int64_t& _id);
  uint32_t AddChild(int64_t _parent, const QString& _name, int64_t& _id);

  // Null for an empty hive; readers then answer as for a root without keys or values, and Walk
  // refuses to create.
  sqlite3* FDb = nullptr;
  QString FFile;
  bool FWritable = false;
  // Keeps a failure from Open, so every later Begin reports the same error and text instead of
  // using the connection.
  uint32_t FOpenError = ERROR_SUCCESS;
  QString FOpenErrorText;
  // Nesting depth: 0 outside a transaction, 1 inside the outer BEGIN, higher inside savepoints.
  int FDepth = 0;
};

// Keeps the first message of a call, read from the connection now, before another statement
// replaces it; lock and access failures carry no database text.
uint32_t THive::Fail(int _rc, bool _write) {
  const uint32_t code = SqlCode(_rc, _write);
  if (tDetail.isEmpty() && code != ERROR_LOCK_VIOLATION && code != ERROR_ACCESS_DENIED)
    tDetail = QStringLiteral("Registry database \"%1\": %2")
                  .arg(FFile, QString::fromUtf8(sqlite3_errmsg(FDb)));
  return code;
}

uint32_t THive::Exec(const char* _sql) {
  const int rc = sqlite3_exec(FDb, _sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, true);
}

void THive::Open(const QString& _file, bool _private,
                 const std::function<bool(const QString&)>& _probe) {
  FFile = _file;
  // The user hive's folders are made private (0700) and the machine hive's 0755.
  MakeFolders(QFileInfo(_file).absolutePath(), _private ? 0700 : 0755);
  const QByteArray native = QFile::encodeName(_file);
  const bool exists = ::access(native.constData(), F_OK) == 0;
  // A probe set through TWritableProbeScope replaces the access() check.
  FWritable = _probe ? _probe(_file) : DefaultWritable(_file);
  if (!exists && !FWritable)
    return; // nothing to read and nothing may be written: an empty hive
  if (!exists && _private) {
    // SQLite would create the file readable for everyone.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      ::close(fd);
  }
  const int flags = FWritable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  // SQLITE_OPEN_NOMUTEX, because the hive's own Mutex already serializes every use of the
  // connection.
  int rc = sqlite3_open_v2(native.constData(), &FDb, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  uint32_t code = ERROR_SUCCESS;
  if (rc != SQLITE_OK) {
    code = FDb ? Fail(rc, false) : ERROR_CANTOPEN;
  } else {
    sqlite3_busy_handler(FDb, &BusyHandler, nullptr);
    code = CreateSchema();
  }
  // The failure moves into FOpenErrorText for Begin to report on each later call, and the thread's
  // detail is cleared.
  if (code != ERROR_SUCCESS) {
    FOpenError = code;
    FOpenErrorText = tDetail;
    tDetail.clear();
  }
}

uint32_t THive::CreateSchema() {
  if (!FWritable) {
    // A read-only hive without the tables (never written) reads as empty.
    TStmt stmt(FDb, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                    "('keys', 'vals')");
    const int rc = stmt.Step();
    if (rc != SQLITE_ROW)
      return Fail(rc, false);
    // A read-only file without both tables is closed and FDb set to null, so the hive reads as
    // empty instead of failing each query.
    if (stmt.Int(0) != 2) {
      sqlite3_close_v2(FDb);
      FDb = nullptr;
    }
    return ERROR_SUCCESS;
  }
  // Several programs share a hive; the rollback journal keeps working on every file system
  // and with read-only readers.
  if (const uint32_t rc = Exec("PRAGMA journal_mode = DELETE"))
    return rc;
  // A hive that has its tables and its root key needs nothing written: every program start
  // opens the hive, and the write transaction below costs it more than the rest of the open.
  {
    TStmt stmt(FDb, "SELECT EXISTS (SELECT 1 FROM keys WHERE id = 1) AND EXISTS (SELECT 1 FROM "
                    "sqlite_master WHERE type = 'table' AND name = 'vals')");
    if (stmt.Step() == SQLITE_ROW && stmt.Int(0) == 1)
      return ERROR_SUCCESS; // (a hive without the tables fails to prepare: it is made below)
  }
  // Built in one write transaction; IF NOT EXISTS and INSERT OR IGNORE make this harmless when
  // another program created the tables first. AUTOINCREMENT stops SQLite from reusing the ids of
  // deleted keys, so a handle to a deleted key cannot land on a newer key.
  return Run(true, [this] {
    return Exec("CREATE TABLE IF NOT EXISTS keys ("
                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " parent INTEGER NOT NULL,"
                " name TEXT NOT NULL,"
                " fold TEXT NOT NULL,"
                " UNIQUE (parent, fold));"
                "CREATE TABLE IF NOT EXISTS vals ("
                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " key INTEGER NOT NULL,"
                " name TEXT NOT NULL,"
                " fold TEXT NOT NULL,"
                " type INTEGER NOT NULL,"
                " data BLOB NOT NULL,"
                " UNIQUE (key, fold));"
                "INSERT OR IGNORE INTO keys (id, parent, name, fold) VALUES (1, 0, '', '');");
  });
}

// The outer write level uses BEGIN IMMEDIATE, which takes the write lock at once, so a busy hive
// waits in BusyHandler here rather than at the first write. Nested levels use the savepoint zt. An
// empty hive runs no SQL but still counts the depth, so End stays paired.
uint32_t THive::Begin(bool _write) {
  if (FOpenError != ERROR_SUCCESS) {
    tDetail = FOpenErrorText;
    return FOpenError;
  }
  if (FDb) {
    const char* sql = FDepth > 0 ? "SAVEPOINT zt" : _write ? "BEGIN IMMEDIATE" : "BEGIN";
    if (const uint32_t rc = Exec(sql))
      return rc;
  }
  ++FDepth;
  return ERROR_SUCCESS;
}

// At the outer level a success commits, rolling back if the commit fails, and a failure rolls
// back. A nested level releases its savepoint, or rolls back to it first, so a failed SetValue
// inside an open TTransaction undoes only its own work.
uint32_t THive::End(uint32_t _rc) {
  --FDepth;
  if (!FDb)
    return _rc;
  if (FDepth == 0) {
    if (_rc == ERROR_SUCCESS) {
      const uint32_t rc = Exec("COMMIT");
      if (rc != ERROR_SUCCESS)
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
      return rc;
    }
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return _rc;
  }
  if (_rc == ERROR_SUCCESS)
    return Exec("RELEASE zt");
  sqlite3_exec(FDb, "ROLLBACK TO zt; RELEASE zt", nullptr, nullptr, nullptr);
  return _rc;
}

// Whether a key opened earlier still exists (another handle or program may have deleted it).
uint32_t THive::Alive(int64_t _id) {
  // The root row exists in every hive that has tables, and an empty hive has nothing but the root.
  if (_id == cRootId)
    return ERROR_SUCCESS;
  if (!FDb)
    return ERROR_KEY_DELETED;
  TStmt stmt(FDb, "SELECT 1 FROM keys WHERE id = ?1");
  stmt.Bind(1, _id);
  const int rc = stmt.Step();
  if (rc == SQLITE_ROW)
    return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : Fail(rc, false);
}

uint32_t THive::FindChild(int64_t _parent, const QString& _name, int64_t& _id) {
  if (!FDb)
    return ERROR_FILE_NOT_FOUND;
  TStmt stmt(FDb, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  stmt.Bind(1, _parent);
  stmt.Bind(2, Fold(_name));
  const int rc = stmt.Step();
  if (rc == SQLITE_ROW) {
    _id = stmt.Int(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Fail(rc, false);
}

uint32_t THive::AddChild(int64_t _parent, const QString& _name, int64_t& _id) {
  TStmt stmt(FDb, "INSERT INTO keys (parent, name, fold) VALUES (?1, ?2, ?3)");
  stmt.Bind(1, _parent);
  stmt.Bind(2, _name);
  stmt.Bind(3, Fold(_name));
  const int rc = stmt.Step();
  if (rc != SQLITE_DONE)
    return Fail(rc, true);
  _id = sqlite3_last_insert_rowid(FDb);
  return ERROR_SUCCESS;
}

// Descends one name at a time and creates a missing name only when _create is set. Creation also
// needs the handle's right to create and a writable database, otherwise it fails with
// ERROR_ACCESS_DENIED. _created is only ever set true here. An empty name list gives _from itself.
uint32_t THive::Walk(int64_t _from, const QStringList& _names, bool _create, bool _mayCreate,
                     int64_t& _id, bool* _created) {
  int64_t id = _from;
  for (const QString& name : _names) {
    int64_t child = 0;
    uint32_t rc = FindChild(id, name, child);
    if (rc == ERROR_FILE_NOT_FOUND && _create) {
      if (!_mayCreate || !FDb || !FWritable)
        return ERROR_ACCESS_DENIED;
      rc = AddChild(id, name, child);
      if (_created)
        *_created = true;
    }
    if (rc != ERROR_SUCCESS)
      return rc;
    id = child;
  }
  _id = id;
  return ERROR_SUCCESS;
}

uint32_t THive::SetValue(int64_t _key, const QString& _name, uint32_t _type, QByteArrayView _data) {
  // An existing value keeps its place in the enumeration and its spelling.
  TStmt update(FDb, "UPDATE vals SET type = ?1, data = ?2 WHERE key = ?3 AND fold = ?4");
  update.Bind(1, int64_t(_type));
  update.BindBlob(2, _data);
  update.Bind(3, _key);
  update.Bind(4, Fold(_name));
  int rc = update.Step();
  if (rc != SQLITE_DONE)
    return Fail(rc, true);
  // A changed row means a value of the same folded name existed; only otherwise is a new row
  // inserted with the spelling given.
  if (sqlite3_changes(FDb) > 0)
    return ERROR_SUCCESS;
  TStmt insert(FDb, "INSERT INTO vals (key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.Bind(1, _key);
  insert.Bind(2, _name);
  insert.Bind(3, Fold(_name));
  insert.Bind(4, int64_t(_type));
  insert.BindBlob(5, _data);
  rc = insert.Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, true);
}

uint32_t THive::QueryValue(int64_t _key, const QString& _name, uint32_t* _type, QByteArray* _data) {
  if (!FDb)
    return ERROR_FILE_NOT_FOUND;
  TStmt stmt(FDb, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  stmt.Bind(1, _key);
  stmt.Bind(2, Fold(_name));
  const int rc = stmt.Step();
  if (rc == SQLITE_DONE)
    return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW)
    return Fail(rc, false);
  if (_type)
    *_type = uint32_t(stmt.Int(0));
  if (_data)
    *_data = stmt.Blob(1);
  return ERROR_SUCCESS;
}

uint32_t THive::DeleteValue(int64_t _key, const QString& _name) {
  TStmt stmt(FDb, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  stmt.Bind(1, _key);
  stmt.Bind(2, Fold(_name));
  const int rc = stmt.Step();
  if (rc != SQLITE_DONE)
    return Fail(rc, true);
  // Deleting no row means the value did not exist.
  return sqlite3_changes(FDb) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

uint32_t THive::DeleteTree(int64_t _key) {
  // Values go first: deleting the key rows first would leave the second query nothing to walk
  // below ?1, and the values of the sub-keys would remain.
  static const char* const cStatements[] = {
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN t ON "
      "keys.parent = t.id) DELETE FROM vals WHERE key IN t",
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN t ON "
      "keys.parent = t.id) DELETE FROM keys WHERE id IN t",
  };
  for (const char* sql : cStatements) {
    TStmt stmt(FDb, sql);
    stmt.Bind(1, _key);
    const int rc = stmt.Step();
    if (rc != SQLITE_DONE)
      return Fail(rc, true);
  }
  return ERROR_SUCCESS;
}

uint32_t THive::SubKeyNames(int64_t _key, std::vector<QString>& _names) {
  _names.clear();
  if (!FDb)
    return ERROR_SUCCESS;
  // Sorted by folded name, so sub-keys enumerate alphabetically without regard to case, while
  // values come in insertion order by id.
  TStmt stmt(FDb, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
  stmt.Bind(1, _key);
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW)
    _names.push_back(stmt.Text(0));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, false);
}

uint32_t THive::Values(int64_t _key, std::vector<TValue>& _values) {
  _values.clear();
  if (!FDb)
    return ERROR_SUCCESS;
  TStmt stmt(FDb, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
  stmt.Bind(1, _key);
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW)
    _values.push_back(TValue{stmt.Text(0), uint32_t(stmt.Int(1)), stmt.Blob(2)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, false);
}

// Name lengths count UTF-16 units; MaxValueLen counts bytes of data.
uint32_t THive::QueryInfo(int64_t _key, TKeyInfo& _info) {
  _info = TKeyInfo{};
  std::vector<QString> names;
  if (const uint32_t rc = SubKeyNames(_key, names))
    return rc;
  _info.SubKeys = uint32_t(names.size());
  for (const QString& name : names)
    _info.MaxSubKeyLen = std::max(_info.MaxSubKeyLen, uint32_t(name.size()));
  if (!FDb)
    return ERROR_SUCCESS;
  TStmt stmt(FDb, "SELECT name, length(data) FROM vals WHERE key = ?1");
  stmt.Bind(1, _key);
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    ++_info.Values;
    _info.MaxValueNameLen = std::max(_info.MaxValueNameLen, uint32_t(stmt.Text(0).size()));
    _info.MaxValueLen = std::max(_info.MaxValueLen, uint32_t(stmt.Int(1)));
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, false);
}

} // namespace Detail

namespace {

using Detail::THive;

// An opened key (or a predefined root) with the enumeration snapshots of its handle.
struct TOpenKey {
  std::shared_ptr<THive> Hive;
  int64_t Id = cRootId;
  // Resolve walks this prefix from the hive's root instead of using Id.
  QStringList Prefix; // a root that is a key of its hive (HKEY_CLASSES_ROOT)
  // Roots keep full access; opened keys carry the access they were asked for.
  uint32_t Access = KEY_ALL_ACCESS;

  // Guards only the two snapshots and is never held while the hive is read.
  std::mutex SnapshotMutex;
  // Loaded by enumeration at index 0 or when absent, and dropped by writes through this handle.
  std::optional<std::vector<QString>> SubKeys;
  std::optional<std::vector<TValue>> Values;
};

// hsUsers and hsConfig never open a file, so their hives stay empty.
enum THiveSlot { hsUser, hsMachine, hsUsers, hsConfig, hsCount };

struct TState {
  std::mutex Mutex;
  std::array<std::shared_ptr<THive>, hsCount> Hives;
  std::array<std::shared_ptr<TOpenKey>, cRootCount> Roots;
  // A call that holds a shared_ptr keeps its key alive after CloseKey has erased it from the map.
  std::map<uint32_t, std::shared_ptr<TOpenKey>> Handles;
  uint32_t NextHandle = 1;
  std::function<bool(const QString&)> Probe;
};

TState& State() {
  static TState state;
  return state;
}

// The caller holds the state mutex. The hive is created and opened on first use and kept until
// CloseAll.
std::shared_ptr<THive> HiveLocked(TState& _state, THiveSlot _slot) {
  std::shared_ptr<THive>& hive = _state.Hives[_slot];
  if (!hive) {
    hive = std::make_shared<THive>();
    if (_slot == hsUser)
      hive->Open(UserHiveFile(), true, _state.Probe);
    else if (_slot == hsMachine)
      hive->Open(MachineHiveFile(), false, _state.Probe);
  }
  return hive;
}

// Builds a root on first use, with its index counted from cFirstRoot; HKEY_CLASSES_ROOT shares the
// machine hive below the prefix Software\Classes. A root that fails is not cached.
uint32_t RootLocked(TState& _state, uint32_t _index, std::shared_ptr<TOpenKey>& _key) {
  std::shared_ptr<TOpenKey>& root = _state.Roots[_index];
  if (!root) {
    const HKEY handle{cFirstRoot + _index};
    auto key = std::make_shared<TOpenKey>();
    if (handle == HKEY_CURRENT_USER) {
      key->Hive = HiveLocked(_state, hsUser);
    } else if (handle == HKEY_LOCAL_MACHINE) {
      key->Hive = HiveLocked(_state, hsMachine);
    } else if (handle == HKEY_CLASSES_ROOT) {
      key->Hive = HiveLocked(_state, hsMachine);
      key->Prefix = QStringList{QStringLiteral("Software"), QStringLiteral("Classes")};
    } else if (handle == HKEY_USERS) {
      key->Hive = HiveLocked(_state, hsUsers);
    } else if (handle == HKEY_CURRENT_CONFIG) {
      key->Hive = HiveLocked(_state, hsConfig);
    } else {
      return ERROR_FILE_NOT_FOUND; // performance data and dynamic data do not exist here
    }
    root = std::move(key);
  }
  _key = root;
  return ERROR_SUCCESS;
}

uint32_t Lookup(HKEY _handle, std::shared_ptr<TOpenKey>& _key) {
  TState& state = State();
  std::lock_guard lock(state.Mutex);
  const uint32_t value = uint32_t(_handle);
  // Values at or above cFirstRoot are roots, and only the first cRootCount of them are valid.
  if (value >= cFirstRoot) {
    if (value - cFirstRoot >= uint32_t(cRootCount))
      return ERROR_INVALID_HANDLE;
    return RootLocked(state, value - cFirstRoot, _key);
  }
  const auto it = state.Handles.find(value);
  if (it == state.Handles.end())
    return ERROR_INVALID_HANDLE;
  _key = it->second;
  return ERROR_SUCCESS;
}

// Starts at NextHandle, skips numbers in use, and wraps from just below cFirstRoot back to 1.
// Example: a NextHandle of cFirstRoot - 1 is handed out and NextHandle becomes 1.
HKEY AddHandle(std::shared_ptr<TOpenKey> _key) {
  TState& state = State();
  std::lock_guard lock(state.Mutex);
  uint32_t value = state.NextHandle;
  while (state.Handles.count(value) != 0)
    value = value + 1 < cFirstRoot ? value + 1 : 1;
  state.NextHandle = value + 1 < cFirstRoot ? value + 1 : 1;
  state.Handles.emplace(value, std::move(_key));
  return HKEY{value};
}

// The key id of an opened key or root, checked to exist.
uint32_t Resolve(const TOpenKey& _key, bool _create, int64_t& _id) {
  if (_key.Prefix.isEmpty()) {
    _id = _key.Id;
    return _key.Hive->Alive(_id);
  }
  return _key.Hive->Walk(cRootId, _key.Prefix, _create, true, _id, nullptr);
}

uint32_t CheckAccess(const TOpenKey& _key, uint32_t _needed) {
  return (_key.Access & _needed) == _needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

void ForgetSnapshots(TOpenKey& _key) {
  std::lock_guard lock(_key.SnapshotMutex);
  _key.SubKeys.reset();
  _key.Values.reset();
}

// Common frame of the value operations: look the handle up, check its access, run _body on the
// key's id inside a transaction of its hive.
template <class F> uint32_t OnKey(HKEY _handle, uint32_t _access, bool _write, F&& _body) {
  tDetail.clear();
  std::shared_ptr<TOpenKey> key;
  uint32_t rc = Lookup(_handle, key);
  if (rc == ERROR_SUCCESS)
    rc = CheckAccess(*key, _access);
  if (rc != ERROR_SUCCESS)
    return Done(rc);
  THive& hive = *key->Hive;
  std::lock_guard lock(hive.Mutex);
  rc = hive.Run(_write && hive.Writable(), [&] {
    int64_t id = 0;
    uint32_t result = Resolve(*key, false, id);
    if (result == ERROR_SUCCESS)
      result = _body(hive, id);
    return result;
  });
  if (_write && rc == ERROR_SUCCESS)
    ForgetSnapshots(*key);
  return Done(rc);
}

} // namespace

// The path is split and the base looked up before any lock is taken. The walk runs in a write
// transaction only when creating in a writable hive. The right to create comes from the base
// handle, while the new handle gets _access as asked. Resolving the base with _create lets a
// create below HKEY_CLASSES_ROOT make Software\Classes first.
uint32_t OpenKey(HKEY _base, const QString& _subKey, uint32_t _access, bool _create, HKEY& _result,
                 uint32_t* _disposition) {
  tDetail.clear();
  _result = HKEY_NONE;
  QStringList names;
  std::shared_ptr<TOpenKey> base;
  uint32_t rc = SplitPath(_subKey, names);
  if (rc == ERROR_SUCCESS)
    rc = Lookup(_base, base);
  if (rc != ERROR_SUCCESS)
    return Done(rc);
  THive& hive = *base->Hive;
  int64_t id = 0;
  bool created = false;
  {
    std::lock_guard lock(hive.Mutex);
    rc = hive.Run(_create && hive.Writable(), [&] {
      int64_t baseId = 0;
      uint32_t result = Resolve(*base, _create, baseId);
      if (result == ERROR_SUCCESS) {
        const bool mayCreate = (base->Access & KEY_CREATE_SUB_KEY) != 0;
        result = hive.Walk(baseId, names, _create, mayCreate, id, &created);
      }
      return result;
    });
  }
  if (rc != ERROR_SUCCESS)
    return Done(rc);
  // Only the base handle's snapshots are dropped; other handles to the same key keep theirs.
  if (created)
    ForgetSnapshots(*base);
  // The new key has no prefix, because its id already points below any prefix of the base.
  auto key = std::make_shared<TOpenKey>();
  key->Hive = base->Hive;
  key->Id = id;
  key->Access = _access;
  _result = AddHandle(std::move(key));
  if (_disposition)
    *_disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

uint32_t CloseKey(HKEY _key) {
  tDetail.clear();
  const uint32_t value = uint32_t(_key);
  // Root handles are never entered in the map; closing one succeeds and changes nothing.
  if (value >= cFirstRoot && value - cFirstRoot < uint32_t(cRootCount))
    return ERROR_SUCCESS;
  TState& state = State();
  std::lock_guard lock(state.Mutex);
  return Done(state.Handles.erase(value) > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

uint32_t SetValue(HKEY _key, const QString& _name, uint32_t _type, QByteArrayView _data) {
  // Checked before the lookup, so an invalid name fails even with an invalid handle.
  if (!ValidName(_name, cMaxValueNameLength))
    return Done(ERROR_INVALID_PARAMETER);
  return OnKey(_key, KEY_SET_VALUE, true, [&](THive& _hive, int64_t _id) {
    return _hive.Writable() ? _hive.SetValue(_id, _name, _type, _data) : ERROR_ACCESS_DENIED;
  });
}

uint32_t QueryValue(HKEY _key, const QString& _name, uint32_t* _type, QByteArray* _data) {
  return OnKey(_key, KEY_QUERY_VALUE, false, [&](THive& _hive, int64_t _id) {
    return _hive.QueryValue(_id, _name, _type, _data);
  });
}

uint32_t DeleteValue(HKEY _key, const QString& _name) {
  return OnKey(_key, KEY_SET_VALUE, true, [&](THive& _hive, int64_t _id) {
    // Queried first, so a missing value reports ERROR_FILE_NOT_FOUND even in a read-only hive,
    // before the write check.
    uint32_t rc = _hive.QueryValue(_id, _name, nullptr, nullptr);
    if (rc == ERROR_SUCCESS)
      rc = _hive.Writable() ? _hive.DeleteValue(_id, _name) : ERROR_ACCESS_DENIED;
    return rc;
  });
}

uint32_t DeleteTree(HKEY _key, const QString& _subKey) {
  QStringList names;
  uint32_t rc = SplitPath(_subKey, names);
  // An empty path would name the base key itself, so it is refused.
  if (rc == ERROR_SUCCESS && names.isEmpty())
    rc = ERROR_INVALID_PARAMETER;
  if (rc != ERROR_SUCCESS)
    return Done(rc);
  // Access 0 needs no bits, so the handle's access is not checked here.
  return OnKey(_key, 0, true, [&](THive& _hive, int64_t _id) {
    int64_t target = 0;
    uint32_t result = _hive.Walk(_id, names, false, false, target, nullptr);
    if (result == ERROR_SUCCESS)
      result = _hive.Writable() ? _hive.DeleteTree(target) : ERROR_ACCESS_DENIED;
    return result;
  });
}

uint32_t QueryInfo(HKEY _key, TKeyInfo& _info) {
  _info = TKeyInfo{};
  return OnKey(_key, KEY_QUERY_VALUE, false,
               [&](THive& _hive, int64_t _id) { return _hive.QueryInfo(_id, _info); });
}

namespace {

// Enumeration: the snapshot is renewed at index 0 or when missing; the hive is read without the
// snapshot lock held, so a thread inside a transaction never waits for it.
template <class T, class Load>
uint32_t Enumerate(HKEY _handle, uint32_t _access, std::optional<std::vector<T>> TOpenKey::*_member,
                   uint32_t _index, T& _item, Load&& _load) {
  tDetail.clear();
  std::shared_ptr<TOpenKey> key;
  uint32_t rc = Lookup(_handle, key);
  if (rc == ERROR_SUCCESS)
    rc = CheckAccess(*key, _access);
  if (rc != ERROR_SUCCESS)
    return Done(rc);
  // A nonzero index is served from the snapshot when there is one; index 0 or a dropped snapshot
  // reads the hive again.
  if (_index != 0) {
    std::lock_guard lock(key->SnapshotMutex);
    const std::optional<std::vector<T>>& snapshot = (*key).*_member;
    if (snapshot) {
      if (_index >= snapshot->size())
        return Done(ERROR_NO_MORE_ITEMS);
      _item = (*snapshot)[_index];
      return ERROR_SUCCESS;
    }
  }
  std::vector<T> items;
  {
    THive& hive = *key->Hive;
    std::lock_guard lock(hive.Mutex);
    rc = hive.Run(false, [&] {
      int64_t id = 0;
      uint32_t result = Resolve(*key, false, id);
      if (result == ERROR_SUCCESS)
        result = _load(hive, id, items);
      return result;
    });
  }
  if (rc != ERROR_SUCCESS)
    return Done(rc);
  // The new snapshot replaces whatever another thread may have stored in the meantime.
  std::lock_guard lock(key->SnapshotMutex);
  std::optional<std::vector<T>>& snapshot = (*key).*_member;
  snapshot = std::move(items);
  if (_index >= snapshot->size())
    return Done(ERROR_NO_MORE_ITEMS);
  _item = (*snapshot)[_index];
  return ERROR_SUCCESS;
}

} // namespace

uint32_t EnumKey(HKEY _key, uint32_t _index, QString& _name) {
  return Enumerate(_key, KEY_ENUMERATE_SUB_KEYS, &TOpenKey::SubKeys, _index, _name,
                   [](THive& _hive, int64_t _id, std::vector<QString>& _names) {
                     return _hive.SubKeyNames(_id, _names);
                   });
}

uint32_t EnumValue(HKEY _key, uint32_t _index, TValue& _value) {
  return Enumerate(_key, KEY_QUERY_VALUE, &TOpenKey::Values, _index, _value,
                   [](THive& _hive, int64_t _id, std::vector<TValue>& _values) {
                     return _hive.Values(_id, _values);
                   });
}

// Holds the hive mutex from construction until Commit or destruction, so other threads of this
// process wait for the hive. Calls from this thread on handles of the same hive take the recursive
// mutex again and nest as savepoints. A read-only hive or a failed Begin releases the lock and
// keeps the error in FResult.
TTransaction::TTransaction(HKEY _key) : FResult(ERROR_SUCCESS) {
  tDetail.clear();
  std::shared_ptr<TOpenKey> key;
  uint32_t rc = Lookup(_key, key);
  if (rc == ERROR_SUCCESS) {
    FHive = key->Hive;
    FLock = std::unique_lock(FHive->Mutex);
    rc = FHive->Writable() ? FHive->Begin(true) : ERROR_ACCESS_DENIED;
    if (rc != ERROR_SUCCESS)
      FLock.unlock();
  }
  FOpen = rc == ERROR_SUCCESS;
  FResult = Done(rc);
}

TTransaction::~TTransaction() {
  // Never committed: End with a failure code rolls everything back, and FLock's destructor
  // releases the mutex.
  if (FOpen)
    FHive->End(ERROR_REQUEST_ABORTED);
}

// A second Commit, or a Commit after a failed start, returns the start error or
// ERROR_INVALID_FUNCTION.
uint32_t TTransaction::Commit() {
  if (!FOpen)
    return FResult != ERROR_SUCCESS ? FResult : Done(ERROR_INVALID_FUNCTION);
  tDetail.clear();
  FOpen = false;
  const uint32_t rc = FHive->End(ERROR_SUCCESS);
  FLock.unlock();
  return Done(rc);
}

// Other roots have no file, so they give empty text.
QString HivePath(HKEY _root) {
  if (_root == HKEY_CURRENT_USER)
    return UserHiveFile();
  if (_root == HKEY_LOCAL_MACHINE || _root == HKEY_CLASSES_ROOT)
    return MachineHiveFile();
  return {};
}

// Drops every handle, root and hive, so the next lookup opens the hives again and reads their
// paths from the environment anew. A call still holding a shared pointer keeps its hive until it
// returns.
void CloseAll() {
  TState& state = State();
  std::lock_guard lock(state.Mutex);
  state.Handles.clear();
  state.Roots = {};
  state.Hives = {};
  state.NextHandle = 1;
}

namespace {

// Swaps under the state mutex and returns the probe that was set before; only hives opened
// afterwards use the new probe.
TWritableProbe ExchangeWritableProbe(TWritableProbe _probe) {
  TState& state = State();
  std::lock_guard lock(state.Mutex);
  std::swap(state.Probe, _probe);
  return _probe;
}

} // namespace

TWritableProbeScope::TWritableProbeScope(TWritableProbe _probe)
    : TSeamScope(&ExchangeWritableProbe, std::move(_probe)) {}

} // namespace RegistryStore
