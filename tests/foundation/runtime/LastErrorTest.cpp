/*
 * Checks the thread-local last-error store: errno values map to Windows-style codes, the text is
 * trimmed of a trailing period and line ends, and a new thread starts at ERROR_SUCCESS. It also
 * checks that a wrapping Exception keeps its cause's message.
 */
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(LastError, ErrnoMapsToTheCodesCallersTest) {
  const struct {
    int Errno;
    uint32_t Code;
  } cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND},
               {EACCES, ERROR_ACCESS_DENIED},  {EPERM, ERROR_ACCESS_DENIED},
               {EBUSY, ERROR_SHARING_VIOLATION}, {ENOSPC, ERROR_DISK_FULL},
               {EEXIST, ERROR_ALREADY_EXISTS}, {ECANCELED, ERROR_REQUEST_ABORTED},
               {EINVAL, ERROR_INVALID_PARAMETER}};
  for (const auto& c : cases) {
    SetLastErrorFromErrno(c.Errno);
    EXPECT_EQ(GetLastError(), c.Code) << c.Errno;
  }
}

TEST(LastError, TextIsTrimmedAndThreadLocal) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(LastErrorText(), QStringLiteral("Access is denied"));
  // The other thread sees ERROR_SUCCESS, and this thread still sees its own code after the join.
  std::thread([] { EXPECT_EQ(GetLastError(), ERROR_SUCCESS); }).join();
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  SetLastError(ERROR_GEN_FAILURE, QStringLiteral("Library said no. \r\n"));
  EXPECT_EQ(LastErrorText(), QStringLiteral("Library said no"));
  SetLastErrorFromErrno(EPROTO); // no close match: keeps the system's own text
  // The code falls back to ERROR_GEN_FAILURE.
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_FALSE(LastErrorText().isEmpty());
}

TEST(Exception, WrapperKeepsTheCauseMessage) {
  const Exception cause(QStringLiteral("File not found"));
  const Exception wrapped(QStringLiteral("Cannot open script"), cause);
  // The wrapper's own text comes first and the cause's message last.
  EXPECT_TRUE(wrapped.Message().endsWith(cause.Message()));
  EXPECT_TRUE(wrapped.Message().startsWith(QStringLiteral("Cannot open script")));
  EXPECT_STREQ(EFormatError(QStringLiteral("ä")).what(), "ä");
}
