/*
 * Keeps a last-error code for each thread, in the ERROR_ numbering, optionally with a text of its
 * own, and turns it into a user message. WinErrorFromErrno maps errno values onto those codes.
 * SetLastErrorFromErrno stores the mapped code and keeps the system's text only when no close code
 * exists. LastErrorText prefers a stored text and otherwise looks the code up in the built-in
 * table. Both paths drop trailing blanks, control characters and periods.
 */
#include "foundation/runtime/LastError.h"

#include <cerrno>
#include <cstring>

namespace {

// Holds the code and, when set, a text that replaces the table text for that code.
struct TLastError {
  uint32_t Code = ERROR_SUCCESS;
  QString Text; // empty: use the table text for Code
};

// Because it is thread_local, a failure recorded on one thread is never seen or overwritten by
// another.
thread_local TLastError tLastError;

struct TErrorText {
  uint32_t Code;
  const char* Text;
};

// Texts in the wording users know from the system's messages.
constexpr TErrorText cErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully"},
    {ERROR_INVALID_FUNCTION, "Incorrect function"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file"},
    {ERROR_ACCESS_DENIED, "Access is denied"},
    {ERROR_INVALID_HANDLE, "The handle is invalid"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command"},
    {ERROR_INVALID_DATA, "The data is invalid"},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive"},
    {ERROR_NO_MORE_FILES, "There are no more files"},
    {ERROR_WRITE_PROTECT, "The media is write protected"},
    {ERROR_NOT_READY, "The device is not ready"},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device"},
    {ERROR_READ_FAULT, "The system cannot read from the specified device"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file"},
    {ERROR_HANDLE_EOF, "Reached the end of the file"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full"},
    {ERROR_NOT_SUPPORTED, "The request is not supported"},
    {ERROR_BAD_NETPATH, "The network path was not found"},
    {ERROR_NETWORK_BUSY, "The network is busy"},
    {ERROR_UNEXP_NET_ERR, "An unexpected network error occurred"},
    {ERROR_FILE_EXISTS, "The file exists"},
    {ERROR_CANNOT_MAKE, "The directory or file cannot be created"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended"},
    {ERROR_OPEN_FAILED, "The system cannot open the device or file specified"},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long"},
    {ERROR_DISK_FULL, "There is not enough space on the disk"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty"},
    {ERROR_BAD_PATHNAME, "The specified path is invalid"},
    {ERROR_BUSY, "The requested resource is in use"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long"},
    {ERROR_MORE_DATA, "More data is available"},
    {ERROR_WAIT_TIMEOUT, "The wait operation timed out"},
    {ERROR_NO_MORE_ITEMS, "No more data is available"},
    {ERROR_DIRECTORY, "The directory name is invalid"},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller"},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit "
                              "or an application request"},
    {ERROR_BADKEY, "The configuration registry key is invalid"},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened"},
    {ERROR_CANTREAD, "The configuration registry key could not be read"},
    {ERROR_CANTWRITE, "The configuration registry key could not be written"},
    {ERROR_KEY_DELETED,
     "Illegal operation attempted on a registry key that has been marked for deletion"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service"},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started"},
    {ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page"},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error"},
    {ERROR_TOO_MANY_LINKS,
     "An attempt was made to create more links on a file than the file system supports"},
    {ERROR_REQUEST_ABORTED, "The request was aborted"},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system"},
    {ERROR_NOT_A_REPARSE_POINT, "The file or directory is not a reparse point"},
    {cErrorFileChanged, "The file changed while it was being read"},
};

// Strips every trailing character at or below U+0020 (spaces, tabs, line breaks, other control
// characters) and every trailing period. For example, "Access is denied.\r\n" becomes "Access is
// denied". Periods inside the text stay. A text made only of such characters becomes empty.
QString TrimMessage(QString _text) {
  qsizetype end = _text.size();
  while (end > 0) {
    const QChar c = _text.at(end - 1);
    if (c.unicode() <= 32 || c == QLatin1Char('.'))
      --end;
    else
      break;
  }
  _text.truncate(end);
  return _text;
}

} // namespace

// Several errno values map to one code where they mean the same to a user: ENOSPC, EDQUOT and
// EFBIG all give ERROR_DISK_FULL. Any errno not listed gives ERROR_GEN_FAILURE, which
// SetLastErrorFromErrno takes as the sign to keep the system's own text.
uint32_t WinErrorFromErrno(int _errno) {
  switch (_errno) {
  case 0:
    return ERROR_SUCCESS;
  case ENOENT:
    return ERROR_FILE_NOT_FOUND;
  case ENOTDIR:
    return ERROR_PATH_NOT_FOUND;
  case EACCES:
  case EPERM:
    return ERROR_ACCESS_DENIED;
  case EROFS:
    return ERROR_WRITE_PROTECT;
  case EBUSY:
  case ETXTBSY:
    return ERROR_SHARING_VIOLATION;
  case EWOULDBLOCK:
    return ERROR_LOCK_VIOLATION;
  case ENOSPC:
  case EDQUOT:
  case EFBIG:
    return ERROR_DISK_FULL;
  case EEXIST:
    return ERROR_ALREADY_EXISTS;
  case ENOTEMPTY:
    return ERROR_DIR_NOT_EMPTY;
  case EISDIR:
    return ERROR_DIRECTORY;
  case ENAMETOOLONG:
    return ERROR_FILENAME_EXCED_RANGE;
  case EINVAL:
    return ERROR_INVALID_PARAMETER;
  case EBADF:
    return ERROR_INVALID_HANDLE;
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  case EMFILE:
  case ENFILE:
    return ERROR_TOO_MANY_OPEN_FILES;
  case EXDEV:
    return ERROR_NOT_SAME_DEVICE;
  case EIO:
    return ERROR_IO_DEVICE;
  case EPIPE:
    return ERROR_BROKEN_PIPE;
  case ECANCELED:
    return ERROR_REQUEST_ABORTED;
  case EINTR:
    return ERROR_OPERATION_ABORTED;
  case ETIMEDOUT:
    return ERROR_TIMEOUT;
  case ENOSYS:
  case EOPNOTSUPP:
    return ERROR_NOT_SUPPORTED;
  case ELOOP:
    return ERROR_CANT_RESOLVE_FILENAME;
  case EMLINK:
    return ERROR_TOO_MANY_LINKS;
  case EILSEQ:
    return ERROR_NO_UNICODE_TRANSLATION;
  case ENODEV:
  case ENXIO:
    return ERROR_NOT_READY;
  case EHOSTUNREACH:
  case ENETUNREACH:
  case ESTALE:
    return ERROR_BAD_NETPATH;
  default:
    return ERROR_GEN_FAILURE;
  }
}

// Returns only the calling thread's code. Any text stored with it is reached through
// LastErrorText.
uint32_t GetLastError() {
  return tLastError.Code;
}

// Clearing the old text makes LastErrorText fall back to the table for the new code. Without this,
// a text left from an earlier error would describe the wrong one.
void SetLastError(uint32_t _code) {
  tLastError.Code = _code;
  tLastError.Text.clear();
}

// While _text is not empty, it takes the place of the table text in LastErrorText. An empty _text
// behaves like the one-argument form.
void SetLastError(uint32_t _code, const QString& _text) {
  tLastError.Code = _code;
  tLastError.Text = _text;
}

// For example, ENOENT stores ERROR_FILE_NOT_FOUND with no text, which reads "The system cannot
// find the file specified". strerror's text is decoded from the local 8-bit encoding.
void SetLastErrorFromErrno(int _errno) {
  const uint32_t code = WinErrorFromErrno(_errno);
  // Codes without a close match keep the system's own errno text.
  if (code == ERROR_GEN_FAILURE)
    SetLastError(code, QString::fromLocal8Bit(std::strerror(_errno)));
  else
    SetLastError(code);
}

// Reads errno at the moment of the call, so it must run before any other call that could change
// errno.
void SetLastErrorFromErrno() {
  SetLastErrorFromErrno(errno);
}

// Searches the table in order and returns the first entry with the code. A code not in the table,
// such as 9999, gives "Unknown error 9999".
QString SysErrorMessage(uint32_t _code) {
  for (const TErrorText& entry : cErrorTexts)
    if (entry.Code == _code)
      return TrimMessage(QString::fromLatin1(entry.Text));
  return QStringLiteral("Unknown error %1").arg(_code);
}

// Returns the stored text, trimmed, when there is one. Otherwise it returns the table text for the
// stored code, so a code with no table entry and no text reads "Unknown error N".
QString LastErrorText() {
  if (!tLastError.Text.isEmpty())
    return TrimMessage(tLastError.Text);
  return SysErrorMessage(tLastError.Code);
}
