/*
 * Holds the table of built-in variables, and the engine that replaces "<Name params>" references
 * in a text. Lookups go by id through RowIndexById, or by name through a case-insensitive scan of
 * the rows. ExpandVariables, ExpandSourceVariables and ExpandFileVariables all call RunEngine,
 * whose TExpansion reads the text once. It reads user-variable values as further sources, and it
 * asks a callback for built-in values, which it keeps as literal stretches that are never scanned
 * again. ExpandVariables and ExpandFileVariables then expand %NAME% references outside those
 * stretches. The callbacks read the context set by SetVariablesContext, the thread-local source
 * and file values set just before their expansion, and the replaceable hooks they forward to.
 */
#include "engine/variables/Variables.h"

#include "engine/variables/BuiltInVariables.h"
#include "engine/variables/UserVariables.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsText.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Format.h"
#include "platform/KestUtilsSystem.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- Built-in table ----

constexpr std::array<TVariableGroupRecord, VariableGroupCount> Groups{{
    {-1, "(All variables)"},
    {0, "System info"},
    {1, "Source directories"},
    {2, "System directories"},
    {3, "Misc drive & dir"},
    {4, "Date & time"},
    {6, "Text"},
    {7, "File"},
}};

// Each row holds the id, the group (the first field of a Groups row), the name written in
// references, whether an empty result is allowed, and the help string. The name can differ from
// the id: vaBackupSetName is written "ScriptName".
constexpr std::array<TVariableRecord, VariableRecordCount> Records{{
    {vaAdmin, 0, "Admin", false, S_VARHELP_ADMIN},
    {vaUserName, 0, "UserName", false, S_VARHELP_USER_NAME},
    {vaComputerName, 0, "ComputerName", false, S_VARHELP_COMPUTER_NAME},
    {vaAppVersion, 0, "AppVersion", false, S_VARHELP_APP_VERSION},
    {vaBackupSetName, 0, "ScriptName", false, S_VARHELP_SCRIPT_NAME},
    {vaRegistry, 0, "Registry", true, S_VARHELP_REGISTRY},
    {vaErrorCount, 0, "ErrorCount", false, S_VARHELP_ERROR_COUNT},
    {vaWarningCount, 0, "WarningCount", false, S_VARHELP_WARNING_COUNT},
    {vaErrorLevel, 0, "ErrorLevel", false, S_VARHELP_ERROR_LEVEL},
    {vaConsole, 0, "Console", false, S_VARHELP_CONSOLE},
    {vaRunCount, 0, "RunCount", false, S_VARHELP_RUN_COUNT},
    {vaSourcePathLessDrive, 1, "SourcePathLessDrive", true, S_VARHELP_SOURCE_PATH_LESS_DRIVE},
    {vaSourceDir, 1, "SourceDir", true, S_VARHELP_SOURCE_DIR},
    {vaSourceDrive, 1, "SourceDrive", false, S_VARHELP_SOURCE_DRIVE},
    {vaSourceDriveLetter, 1, "SourceDriveLetter", false, S_VARHELP_SOURCE_DRIVE_LETTER},
    {vaDayOdd, 4, "DayOdd", false, S_VARHELP_DAY_ODD},
    {vaDate, 4, "Date", false, S_VARHELP_DATE},
    {vaDateTime, 4, "DateTime", false, S_VARHELP_DATE_TIME},
    {vaDateShort, 4, "DateShort", false, S_VARHELP_DATE_SHORT},
    {vaDateLong, 4, "DateLong", false, S_VARHELP_DATE_LONG},
    {vaDayNumber, 4, "Day", false, S_VARHELP_DAY},
    {vaDayShort, 4, "DayShort", false, S_VARHELP_DAY_SHORT},
    {vaDayLong, 4, "DayLong", false, S_VARHELP_DAY_LONG},
    {vaMonthNumber, 4, "Month", false, S_VARHELP_MONTH},
    {vaMonthShort, 4, "MonthShort", false, S_VARHELP_MONTH_SHORT},
    {vaMonthLong, 4, "MonthLong", false, S_VARHELP_MONTH_LONG},
    {vaYearShort, 4, "YearShort", false, S_VARHELP_YEAR_SHORT},
    {vaYearLong, 4, "Year", false, S_VARHELP_YEAR},
    {vaHour, 4, "Hour", false, S_VARHELP_HOUR},
    {vaMinute, 4, "Min", false, S_VARHELP_MIN},
    {vaSecond, 4, "Sec", false, S_VARHELP_SEC},
    {vaTime, 4, "Time", false, S_VARHELP_TIME},
    {vaTime12h, 4, "Time12H", false, S_VARHELP_TIME_12H},
    {vaDayOfWeek, 4, "DayOfWeek", false, S_VARHELP_DAY_OF_WEEK},
    {vaDayOfYear, 4, "DayOfYear", false, S_VARHELP_DAY_OF_YEAR},
    {vaWeekOfMonth, 4, "WeekOfMonth", false, S_VARHELP_WEEK_OF_MONTH},
    {vaWeekOfYear, 4, "WeekOfYear", false, S_VARHELP_WEEK_OF_YEAR},
    {vaUserInput, 3, "UserInput", true, S_VARHELP_USER_INPUT},
    {vaDrive, 3, "Drive", false, S_VARHELP_DRIVE},
    {vaBrowsePath, 3, "BrowsePath", false, S_VARHELP_BROWSE_PATH},
    {vaBrowseFile, 3, "BrowseFile", false, S_VARHELP_BROWSE_FILE},
    {vaRelativePath, 3, "RelativePath", true, S_VARHELP_RELATIVE_PATH},
    {vaAppPath, 3, "AppPath", false, S_VARHELP_APP_PATH},
    {vaAppDrive, 3, "AppDrive", false, S_VARHELP_APP_DRIVE},
    {vaBackupSetPath, 3, "ScriptPath", true, S_VARHELP_SCRIPT_PATH},
    {vaLogFile, 3, "LogFile", false, S_VARHELP_LOG_FILE},
    {vaExcludePath, 3, "ExcludePath", false, S_VARHELP_EXCLUDE_PATH},
    {vaSysPath, 2, "SysPath", false, S_VARHELP_SYS_PATH},
    {vaDocuments, 2, "Documents", false, S_VARHELP_DOCUMENTS},
    {vaMusic, 2, "Music", false, S_VARHELP_MUSIC},
    {vaPictures, 2, "Pictures", false, S_VARHELP_PICTURES},
    {vaVideos, 2, "Videos", false, S_VARHELP_VIDEOS},
    {vaDesktop, 2, "Desktop", false, S_VARHELP_DESKTOP},
    {vaFavorites, 2, "Favorites", false, S_VARHELP_FAVORITES},
    {vaProfile, 2, "Profile", false, S_VARHELP_PROFILE},
    {vaAppData, 2, "SysAppData", false, S_VARHELP_SYS_APP_DATA},
    {vaAppDataLocal, 2, "SysAppDataLocal", false, S_VARHELP_SYS_APP_DATA_LOCAL},
    {vaIECache, 2, "IECache", false, S_VARHELP_IE_CACHE},
    {vaIECookies, 2, "IECookies", false, S_VARHELP_IE_COOKIES},
    {vaIEHistory, 2, "IEHistory", false, S_VARHELP_IE_HISTORY},
    {vaIEFeeds, 2, "IEFeeds", true, S_VARHELP_IE_FEEDS},
    {vaFonts, 2, "Fonts", false, S_VARHELP_FONTS},
    {vaProgramFiles, 2, "ProgramFiles", false, S_VARHELP_PROGRAM_FILES},
    {vaWindows, 2, "Windows", false, S_VARHELP_WINDOWS},
    {vaWindowsSystem, 2, "WindowsSystem", false, S_VARHELP_WINDOWS_SYSTEM},
    {vaLibrary, 2, "Library", true, S_VARHELP_LIBRARY},
    {vaTemp, 2, "Temp", false, S_VARHELP_TEMP},
    {vaCommonAppData, 2, "CommonAppData", false, S_VARHELP_COMMON_APP_DATA},
    {vaCommonDocuments, 2, "CommonDocuments", false, S_VARHELP_COMMON_DOCUMENTS},
    {vaCommonMusic, 2, "CommonMusic", false, S_VARHELP_COMMON_MUSIC},
    {vaCommonPictures, 2, "CommonPictures", false, S_VARHELP_COMMON_PICTURES},
    {vaCommonVideos, 2, "CommonVideos", false, S_VARHELP_COMMON_VIDEOS},
    {vaCommonDesktop, 2, "CommonDesktop", false, S_VARHELP_COMMON_DESKTOP},
    {vaCommonFavorites, 2, "CommonFavorites", false, S_VARHELP_COMMON_FAVORITES},
    {vaNewLine, 6, "nl", false, S_VARHELP_NL},
    {vaFileName, 7, "FileName", false, S_VARHELP_FILE_NAME},
    {vaFileExt, 7, "FileExt", false, S_VARHELP_FILE_EXT},
    {vaFileDate, 7, "FileDate", false, S_VARHELP_FILE_DATE},
    {vaFileTime, 7, "FileTime", false, S_VARHELP_FILE_TIME},
}};

// Row index of each id, -1 for vaUnknown.
constexpr std::array<int, VariableIdCount> RowIndexById = [] {
  // Ids without a row keep -1, vaUnknown among them. Each row writes its own id's slot.
  std::array<int, VariableIdCount> index{};
  index.fill(-1);
  for (int row = 0; row < VariableRecordCount; ++row)
    index[Records[row].ID] = row;
  return index;
}();

// The length of each row's name: every reference looks its name up in the table, and measuring
// the names each time would cost more than comparing them.
constexpr std::array<qsizetype, VariableRecordCount> NameLengths = [] {
  // Worked out at compile time from the constant table.
  std::array<qsizetype, VariableRecordCount> lengths{};
  for (int row = 0; row < VariableRecordCount; ++row)
    lengths[row] = static_cast<qsizetype>(std::char_traits<char>::length(Records[row].Name));
  return lengths;
}();

// Returns null for ids past the range and for ids without a row. So GetVariableName,
// VariableAllowsEmptyResult and GetVariableHelpText give an empty or false answer for vaUnknown.
const TVariableRecord* RecordOf(TVariableId _id) {
  if (_id >= VariableIdCount || RowIndexById[_id] < 0)
    return nullptr;
  return &Records[RowIndexById[_id]];
}

// ---- Text helpers ----

QChar AsciiUpper(QChar _c) {
  // Only a to z move, by 32. Any other character, accented letters included, is returned
  // unchanged.
  return (_c >= u'a' && _c <= u'z') ? QChar(_c.unicode() - 32) : _c;
}

// Case-insensitive comparison that folds ASCII letters only, as the classic CompareText.
bool SameTextAscii(QStringView _a, QStringView _b) {
  if (_a.size() != _b.size())
    return false;
  for (qsizetype i = 0; i < _a.size(); ++i)
    if (AsciiUpper(_a[i]) != AsciiUpper(_b[i]))
      return false;
  return true;
}

// The same against a table name, without making a string of it: every reference looks its
// name up in the table.
bool SameTextAscii(QStringView _a, QLatin1String _b) {
  // The lengths are checked first, so the loop can index both sides.
  if (_a.size() != _b.size())
    return false;
  for (qsizetype i = 0; i < _a.size(); ++i)
    if (AsciiUpper(_a[i]) != AsciiUpper(QChar(_b[i])))
      return false;
  return true;
}

// Removes control characters and spaces at both ends, as the classic Trim.
QString TrimBlanks(QStringView _text) {
  // Every character with a code up to 0x20 counts as blank, tabs, newlines and NUL too. U+00A0 and
  // other Unicode spaces stay.
  qsizetype first = 0;
  qsizetype last = _text.size();
  while (first < last && _text[first].unicode() <= u' ')
    ++first;
  while (last > first && _text[last - 1].unicode() <= u' ')
    --last;
  return _text.mid(first, last - first).toString();
}

// End of the token that starts at _start: the first space, "<" or ">" outside the quoted stretch
// (a space only once the token has something else), or the end of the body.
qsizetype TokenEnd(const QString& _body, qsizetype _start) {
  // The count of quotes seen so far. Markers and spaces end the token only while it is not exactly
  // one, so they belong to the token inside one open quote. A third quote does not reopen quoting.
  int quotes = 0;
  bool hasNonSpace = false;
  qsizetype i = _start;
  for (; i < _body.size(); ++i) {
    const QChar c = _body[i];
    if (c == u'"')
      ++quotes;
    else if (quotes != 1) {
      if (c == u'<' || c == u'>' || (c == u' ' && hasNonSpace))
        break;
    }
    // Leading spaces do not end a token. Any other character, a quote too, counts as content after
    // which a space does.
    if (c != u' ')
      hasNonSpace = true;
  }
  return i;
}

void AddParam(TVariableParams& _params, const QString& _token) {
  TVariableParam param;
  // The token splits at its first "=". A token without one is a bare flag, such as "password",
  // with no values.
  const qsizetype eq = _token.indexOf(u'=');
  if (eq < 0) {
    param.Name = _token;
  } else {
    param.Name = TrimBlanks(QStringView(_token).left(eq));
    const QString valueText = TrimBlanks(QStringView(_token).mid(eq + 1));
    // Alternatives are split at "|", and each alternative loses its quotes. So `ext="zip"|7z`
    // gives the values "zip" and "7z". A value text that is empty after trimming gives no values.
    if (!valueText.isEmpty()) {
      const QStringList alternatives = valueText.contains(u'|')
                                           ? SeparateString(valueText, u'|', false, true)
                                           : QStringList{valueText};
      for (const QString& alternative : alternatives)
        param.Values.append(RemoveQuotes(alternative));
    }
  }
  // A token like "=x" trims to an empty name and is dropped.
  if (!param.Name.isEmpty())
    _params.append(std::move(param));
}

// The pair of the first ">" at or after _from and the nearest "<" before it (not before _from).
// Returns false when there is no ">"; _open is -1 when the ">" has no "<".
bool FindMarkers(const QString& _text, qsizetype _from, qsizetype& _open, qsizetype& _close) {
  // The backward search stops at the first "<", so in "<a <b>" the pair is "<b>". A "<" before
  // _from is not seen.
  _close = _text.indexOf(u'>', _from);
  if (_close < 0)
    return false;
  _open = -1;
  for (qsizetype i = _close - 1; i >= _from; --i) {
    if (_text[i] == u'<') {
      _open = i;
      break;
    }
  }
  return true;
}

// ---- Engine ----

constexpr char16_t MaskStart = u'\u25C4';
// These stand in for the markers of deferred references during a pass, and Run turns them back
// into "<" and ">" at its end.
constexpr char16_t MaskEnd = u'\u25BA';

// A cycle of user variables ends at this nesting depth of user-variable values.
constexpr int MaxUserVariableDepth = 64;
// The text itself is read once, whatever its length. Variables that each refer to the next several
// times stay shallow but multiply what is read, also where the result stays short: one expansion
// reads at most this many characters of user-variable values and this many references in them.
constexpr int64_t MaxUserValueCharacters = int64_t{256} << 20;
// 256 << 20 is 268,435,456 characters, and 256 << 10 is 262,144 references.
constexpr int MaxReferencesInUserValues = 256 << 10;

// A stretch [Start, End) of a text.
struct TSpan {
  qsizetype Start = 0;
  qsizetype End = 0;
};

// The text under expansion with its literal stretches, the values of built-in variables: they never
// form a marker and keep their percent signs. Everything else is scanned.
class TExpansionText {
public:
  TExpansionText() = default;
  // Starts with no literal stretches, so the whole text is scanned.
  explicit TExpansionText(QString _text) : FText(std::move(_text)) {}

  const QString& Text() const { return FText; }
  qsizetype Size() const { return FText.size(); }
  // Leaves the text empty. TExpansion::Run moves the text out this way into its first source.
  QString TakeText() { return std::exchange(FText, QString()); }
  std::vector<TSpan> TakeLiterals() { return std::exchange(FLiterals, {}); }

  void Reserve(qsizetype _size) { FText.reserve(_size); }
  void AppendScanned(QStringView _text) { FText.append(_text); }
  void AppendScanned(QChar _c) { FText.append(_c); }
  void AppendLiteral(QStringView _text) {
    AddLiteral(FLiterals, FText.size(), _text.size());
    FText.append(_text);
  }
  void SetChar(qsizetype _i, QChar _c) { FText[_i] = _c; }
  // Drops the stretches that start at or after _size and clips the one that crosses it. For
  // example, stretches [2,6) and [8,10) with truncation to 5 leave [2,5).
  void Truncate(qsizetype _size) {
    while (!FLiterals.empty() && FLiterals.back().Start >= _size)
      FLiterals.pop_back();
    if (!FLiterals.empty() && FLiterals.back().End > _size)
      FLiterals.back().End = _size;
    FText.truncate(_size);
  }

  // A text whose markers lie only in literal stretches needs no pass. Once found is true, the ||
  // skips the scan of the later stretches.
  bool ContainsScannedMarker() const {
    bool found = false;
    ForEachStretch([&](qsizetype _start, qsizetype _end, bool _literal) {
      const QStringView part = QStringView(FText).sliced(_start, _end - _start);
      found = found || (!_literal && (part.contains(u'<') || part.contains(u'>')));
    });
    return found;
  }

  // The mask characters are reserved: in the scanned stretches they become "-".
  void ReplaceScannedMasks() {
    // Literal stretches keep their mask characters. Only scanned ones change, so every mask left
    // after a pass is one the engine made.
    ForEachStretch([&](qsizetype _start, qsizetype _end, bool _literal) {
      if (_literal)
        return;
      for (qsizetype i = _start; i < _end; ++i)
        if (FText.at(i) == MaskStart || FText.at(i) == MaskEnd)
          FText[i] = u'-';
    });
  }

  // Expands %NAME% references in the scanned stretches. A text that would grow beyond the
  // expansion's limit fails with the reason.
  bool ExpandEnvironment(QString& _errorText) {
    // The limit is raised to the current size when the text is already longer than
    // cMaxExpandedLength.
    const qsizetype limit = std::max(cMaxExpandedLength, FText.size());
    bool tooLong = false;
    // With no literals, the whole text is expanded in one call.
    if (FLiterals.empty()) {
      QString text = ExpandEnvStrings(FText, limit, &tooLong);
      if (!tooLong)
        FText = std::move(text);
    } else {
      // Otherwise each scanned stretch that holds "%" is expanded on its own. A %NAME% cut in two
      // by a literal stretch is therefore not matched. The literal stretches are written again at
      // their new positions.
      QString text;
      text.reserve(FText.size());
      std::vector<TSpan> literals;
      ForEachStretch([&](qsizetype _start, qsizetype _end, bool _literal) {
        if (tooLong)
          return;
        const QStringView part = QStringView(FText).sliced(_start, _end - _start);
        if (_literal)
          AddLiteral(literals, text.size(), part.size());
        if (_literal || !part.contains(u'%')) {
          text += part;
          return;
        }
        // The room left for this stretch is the limit minus what is already built and minus
        // everything still unread.
        const qsizetype rest = FText.size() - _end;
        const QString expanded =
            ExpandEnvStrings(part.toString(), limit - text.size() - rest, &tooLong);
        if (!tooLong)
          text += expanded;
      });
      // When the text runs too long, both the text and the stretches stay as they were.
      if (!tooLong) {
        FText = std::move(text);
        FLiterals = std::move(literals);
      }
    }
    if (tooLong)
      _errorText = LangStringFmt(S_ENV_RESULT_TOO_LONG, limit);
    return !tooLong;
  }

private:
  // Empty stretches are skipped, and one that starts where the last ends extends it. This keeps
  // FLiterals sorted and apart.
  static void AddLiteral(std::vector<TSpan>& _literals, qsizetype _at, qsizetype _length) {
    if (_length == 0)
      return;
    if (!_literals.empty() && _literals.back().End == _at)
      _literals.back().End += _length;
    else
      _literals.push_back({_at, _at + _length});
  }

  // Calls _visit(start, end, literal) for each stretch, in order.
  template <typename TVisit> void ForEachStretch(TVisit _visit) const {
    // The scanned gaps and the literal stretches are visited alternately. Empty gaps are skipped.
    qsizetype position = 0;
    for (const TSpan& literal : FLiterals) {
      if (position < literal.Start)
        _visit(position, literal.Start, false);
      _visit(literal.Start, literal.End, true);
      position = literal.End;
    }
    if (position < FText.size())
      _visit(position, FText.size(), false);
  }

  QString FText;
  std::vector<TSpan> FLiterals; // in order, apart
};

// One pass over the text: what is read goes to the output, and a reference is replaced there when
// its ">" is read. A user variable's value is read next, before the rest of the text, so its
// references expand in turn; a built-in value goes to the output as it is. So each character is
// read once, and the work is in proportion to the text and the values it takes in.
class TExpansion {
public:
  // Holds references only. RunEngine builds and runs it in one expression, so the referenced
  // objects outlive it.
  TExpansion(TExpansionText& _text, const TVariableIdSet& _allowed, const TVariableIdSet& _deferred,
             const TExpandVariableCallback& _callback, QString& _errorText)
      : FText(_text), FAllowed(_allowed), FDeferred(_deferred), FCallback(_callback),
        FErrorText(_errorText) {}

  bool Run() {
    FErrorText.clear();
    // A text with no "<" or ">" in its scanned stretches comes back unchanged, with an empty error
    // text.
    if (!FText.ContainsScannedMarker())
      return true;
    // Masks are replaced before the pass, so that Run restores only the masks it made itself.
    FText.ReplaceScannedMasks();
    FLength = FText.Size();
    FOutput.Reserve(FText.Size());
    // The text and its literals move into the first source at depth 0. FText stays empty until one
    // of the exits below sets it again.
    FSources.push_back({FText.TakeText(), FText.TakeLiterals()});
    while (!FSources.empty()) {
      if (!ReadSome()) {
        // On failure FText becomes the output so far followed by every unread rest. Its literal
        // stretches are dropped, and deferred markers are still mask characters.
        FText = TExpansionText(CurrentText());
        return false;
      }
    }
    // A "<" that no ">" closed fails. The text returned is the output with the replacements
    // already made.
    if (!FOpen.empty()) {
      FErrorText = LangStringFmt(S_VAR_START_MARKER_UNMATCHED, u'<', FOutput.Text());
      FText = std::move(FOutput);
      return false;
    }
    // Each deferred reference recorded two positions. Turning them back leaves "<Name ...>" in the
    // result for a later pass, such as the second pass of ExpandFileVariables.
    for (const qsizetype mask : FMasks)
      FOutput.SetChar(mask, FOutput.Text()[mask] == MaskStart ? u'<' : u'>');
    FText = std::move(FOutput);
    return true;
  }

private:
  // A text the scan reads from Position on: the text under expansion, or a user variable's value
  // found at Depth.
  struct TSource {
    QString Text;
    std::vector<TSpan> Literals;
    size_t NextLiteral = 0;
    qsizetype Position = 0;
    // 0 for the text under expansion; one more for each user value read inside another.
    int Depth = 0;
  };
  // A "<" in the output that no ">" has matched yet.
  struct TOpenMarker {
    qsizetype Position;
    // The depth of the source that held the "<".
    int Depth;
  };

  // Reads the top source up to its next marker or literal stretch, and handles that.
  bool ReadSome() {
    TSource& source = FSources.back();
    // A used-up source is popped, and reading goes on in the source below, just past the reference
    // that pushed it.
    if (source.Position == source.Text.size()) {
      FSources.pop_back();
      return true;
    }
    const QStringView text(source.Text);
    qsizetype end = text.size();
    while (source.NextLiteral < source.Literals.size() &&
           source.Literals[source.NextLiteral].End <= source.Position)
      ++source.NextLiteral;
    if (source.NextLiteral < source.Literals.size()) {
      const TSpan& literal = source.Literals[source.NextLiteral];
      // The rest of a literal stretch goes to the output in one piece, marked literal and never
      // scanned.
      if (literal.Start <= source.Position) {
        FOutput.AppendLiteral(text.sliced(source.Position, literal.End - source.Position));
        source.Position = literal.End;
        return true;
      }
      // The scan for markers stops where the next literal stretch starts.
      end = literal.Start;
    }
    // "<" and ">" differ in one bit only: one comparison finds either.
    const char16_t* const data = text.utf16();
    qsizetype marker = source.Position;
    while (marker < end && (data[marker] | 2) != u'>')
      ++marker;
    FOutput.AppendScanned(text.sliced(source.Position, marker - source.Position));
    source.Position = marker;
    if (marker == end)
      return true;
    if (data[marker] == u'<') {
      // The "<" is recorded with its output position and the depth of its source. It stays in the
      // output as plain text until a ">" pairs with it.
      FOpen.push_back({FOutput.Size(), source.Depth});
      FOutput.AppendScanned(u'<');
      ++source.Position;
      return true;
    }
    return Resolve(source.Depth);
  }

  // The ">" at the top source's position ends the reference that the last open "<" starts.
  bool Resolve(int _closeDepth) {
    if (FOpen.empty())
      return Fail(LangStringFmt(S_VAR_END_MARKER_UNMATCHED, u'>', CurrentText()));
    const TOpenMarker open = FOpen.back();
    // The output holds the "<" and the body, and the +1 counts the ">" not yet appended. For
    // example, output "ab<Day" with the "<" at 2 gives 6 - 2 + 1 = 5, the length of "<Day>".
    const qsizetype length = FOutput.Size() - open.Position + 1;
    // Inner references are resolved first. So in "<UserInput prompt=<Day>>" the outer body already
    // holds the day's value when its ">" comes.
    const TVariableWithParams variable = ParseVariable(FOutput.Text().sliced(open.Position + 1));
    // Only a ">" read from a user value counts toward the reference limit.
    if (_closeDepth > 0 && ++FReferencesInUserValues > MaxReferencesInUserValues)
      return Fail(LangStringFmt(S_VAR_TOO_MUCH_WORK, VariableDisplayText(variable)));

    // A name that no row knows is looked up as a user variable. An absent user variable fails.
    if (variable.ID == vaUnknown) {
      QString value;
      if (!UserVariableList().GetValue(variable.Name, value))
        return Fail(LangStringFmt(S_VAR_UNKNOWN, VariableDisplayText(variable)));
      // A reference can open in one source and close in another, so the deeper of the two counts.
      // Text referring to A gives depth 1, and a reference to B in A's value gives depth 2.
      const int depth = std::max(open.Depth, _closeDepth) + 1;
      if (depth > MaxUserVariableDepth)
        return Fail(LangStringFmt(S_VAR_NESTED_TOO_DEEPLY, VariableDisplayText(variable)));
      if (!Fits(variable, length, value.size()))
        return false;
      FUserValueCharacters += value.size();
      if (FUserValueCharacters > MaxUserValueCharacters)
        return Fail(LangStringFmt(S_VAR_TOO_MUCH_WORK, VariableDisplayText(variable)));
      // Replace steps the current top source past ">" before the value is pushed, so reading goes
      // on after the reference once the value is used up. An empty value pushes nothing.
      Replace(open.Position, length, value.size());
      if (!value.isEmpty())
        FSources.push_back({std::move(value), {}, 0, 0, depth});
      return true;
    }
    if (!FAllowed.Contains(variable.ID))
      return Fail(LangStringFmt(S_VAR_NOT_ALLOWED_HERE, VariableDisplayText(variable)));
    // A deferred reference stays in the output with its body. Its "<" becomes MaskStart and its
    // ">" MaskEnd, so neither pairs with a later marker, and both positions are recorded for Run
    // to restore.
    if (FDeferred.Contains(variable.ID)) {
      FOpen.pop_back();
      FOutput.SetChar(open.Position, MaskStart);
      FMasks.push_back(open.Position);
      FMasks.push_back(FOutput.Size());
      FOutput.AppendScanned(MaskEnd);
      ++FSources.back().Position;
      return true;
    }
    QString value;
    QString error;
    // The callback gets the parsed name, id and parameters. On success, value holds the text.
    if (!FCallback(variable, value, error)) {
      // A failure must never pass for success, even from a callback that gives no reason.
      return Fail(!error.isEmpty() ? error
                                   : LangStringFmt(S_EXPAND_VARIABLE_FAILED, CurrentText(),
                                                   VariableDisplayText(variable)));
    }
    // An empty value fails unless the row's allow-empty flag is set.
    if (value.isEmpty() && !VariableAllowsEmptyResult(variable.ID))
      return Fail(LangStringFmt(S_VAR_RESULT_EMPTY, VariableDisplayText(variable)));
    if (!Fits(variable, length, value.size()))
      return false;
    Replace(open.Position, length, value.size());
    // Appended as literal, so a "<", ">" or "%" inside a built-in value is never read as a marker.
    FOutput.AppendLiteral(value);
    return true;
  }

  // Checked before the replacement is made, so the text never grows beyond the limit.
  bool Fits(const TVariableWithParams& _variable, qsizetype _length, qsizetype _valueLength) {
    // A value no longer than its reference never grows the text. A longer one must keep the whole
    // text, unread rest included, within cMaxExpandedLength.
    if (_valueLength <= _length || FLength - _length + _valueLength <= cMaxExpandedLength)
      return true;
    return Fail(
        LangStringFmt(S_VAR_RESULT_TOO_LONG, VariableDisplayText(_variable), cMaxExpandedLength));
  }

  // Takes the reference from _start (its "<") through the ">" at the top source's position out;
  // the value follows.
  void Replace(qsizetype _start, qsizetype _length, qsizetype _valueLength) {
    // Masks at or after the "<" belong to deferred references inside this reference's body, and
    // they vanish with it.
    FOpen.pop_back();
    FOutput.Truncate(_start);
    while (!FMasks.empty() && FMasks.back() >= _start)
      FMasks.pop_back();
    ++FSources.back().Position;
    // The whole text grows or shrinks by the difference between the value and the reference.
    FLength += _valueLength - _length;
  }

  bool Fail(QString _errorText) {
    FErrorText = std::move(_errorText);
    return false;
  }

  // The whole text as it stands: the output, then what each source has not given yet.
  QString CurrentText() const {
    // The sources are taken from the top down: the rest of the source read now comes before the
    // rest of the source that pushed it.
    QString text = FOutput.Text();
    for (auto source = FSources.rbegin(); source != FSources.rend(); ++source)
      text += QStringView(source->Text).sliced(source->Position);
    return text;
  }

  TExpansionText& FText;
  const TVariableIdSet& FAllowed;
  const TVariableIdSet& FDeferred;
  const TExpandVariableCallback& FCallback;
  QString& FErrorText;

  TExpansionText FOutput;
  std::vector<TSource> FSources; // the one read now last
  std::vector<TOpenMarker> FOpen;
  std::vector<qsizetype> FMasks; // positions of the markers of deferred references in the output
  // Updated by Replace, and checked by Fits.
  qsizetype FLength = 0;         // of the whole text as it stands
  int64_t FUserValueCharacters = 0;
  int FReferencesInUserValues = 0;
};

bool RunEngine(TExpansionText& _text, const TVariableIdSet& _allowed,
               const TVariableIdSet& _deferred, const TExpandVariableCallback& _callback,
               QString& _errorText) {
  return TExpansion(_text, _allowed, _deferred, _callback, _errorText).Run();
}

// ---- State ----

TBackupSet* GBackupSet = nullptr;
QObject* GOwnerWindow = nullptr;
// Starts with the built-in callbacks installed, set during static initialization.
TBuiltInVariableHooks GHooks = BuiltInVariableHooks();

// These are thread-local, so expansions on different threads each see their own source and file
// values. The backup set and owner window above are shared by all threads.
thread_local QString TSourcePath;
thread_local QString TBaseSourceDir;
thread_local QString TFileName;
thread_local TDateTime TFileLocalTime = 0;

bool NotImplemented(const char* _callbackName, const TVariableWithParams& _variable,
                    QString& _errorText) {
  _errorText = VariableNotImplementedText(QString::fromLatin1(_callbackName), _variable);
  return false;
}

} // namespace

// Drops every leading quote and everything from the last quote on, when that quote comes after
// them. So "\"a b\"" gives "a b", and "\"abc" gives "abc".
QString RemoveQuotes(const QString& _text) {
  if (!_text.contains(u'"'))
    return _text;
  qsizetype first = 0;
  while (first < _text.size() && _text[first] == u'"')
    ++first;
  const qsizetype lastQuote = _text.lastIndexOf(u'"');
  const qsizetype end = lastQuote > first ? lastQuote : _text.size();
  return _text.mid(first, end - first);
}

// ---- Table ----

const std::array<TVariableGroupRecord, VariableGroupCount>& VariableGroups() {
  return Groups;
}

const std::array<TVariableRecord, VariableRecordCount>& VariableRecords() {
  return Records;
}

QString GetVariableName(TVariableId _id) {
  const TVariableRecord* record = RecordOf(_id);
  return record ? QString::fromLatin1(record->Name) : QString();
}

// The lengths are compared before the characters, and the first matching row wins. Case is
// ignored, so "day" finds vaDayNumber from "Day".
TVariableId VariableIdByName(const QString& _name) {
  for (int row = 0; row < VariableRecordCount; ++row)
    if (_name.size() == NameLengths[row] &&
        SameTextAscii(_name, QLatin1String(Records[row].Name, NameLengths[row])))
      return Records[row].ID;
  return vaUnknown;
}

bool IsBuiltInVariableName(const QString& _name) {
  return VariableIdByName(_name) != vaUnknown;
}

// False for an id without a row.
bool VariableAllowsEmptyResult(TVariableId _id) {
  const TVariableRecord* record = RecordOf(_id);
  return record && record->AllowEmptyResult;
}

QString GetVariableHelpText(TVariableId _id) {
  const TVariableRecord* record = RecordOf(_id);
  return record ? LoadString(record->HelpID) : QString();
}

// ---- Context ----

void SetVariablesContext(TBackupSet* _backupSet, QObject* _ownerWindow) {
  GBackupSet = _backupSet;
  GOwnerWindow = _ownerWindow;
}

TBackupSet* VariablesBackupSet() {
  return GBackupSet;
}

QObject* VariablesOwnerWindow() {
  return GOwnerWindow;
}

// ---- Expansion ----

bool ExpandVariablesWithCallback(const QString& _text, const TVariableIdSet& _allowed,
                                 const TVariableIdSet& _deferred,
                                 const TExpandVariableCallback& _callback, QString& _result,
                                 QString& _errorText) {
  // The result is set on failure too, to the text as the engine left it.
  TExpansionText text(_text);
  const bool ok = RunEngine(text, _allowed, _deferred, _callback, _errorText);
  _result = text.Text();
  return ok;
}

bool ExpandVariables(const QString& _text, const TVariableIdSet& _allowed, QString& _result,
                     QString& _errorText, const TVariableIdSet& _deferred) {
  TExpansionText text(_text);
  // The environment pass runs only after success and only when a "%" is left. Literal stretches
  // are skipped, so a "%" inside a built-in value stays.
  bool ok = RunEngine(text, _allowed, _deferred, ExpandMainVariablesCallback, _errorText);
  if (ok && text.Text().contains(u'%'))
    ok = text.ExpandEnvironment(_errorText);
  _result = text.Text();
  return ok;
}

bool ExpandSourceVariables(const QString& _text, const QString& _baseSourceDir,
                           const QString& _sourcePath, QString& _result, QString& _errorText) {
  // Set before the expansion and left set after it. The source callback reads them through
  // CurrentBaseSourceDir and CurrentSourcePath.
  TBaseSourceDir = _baseSourceDir;
  TSourcePath = _sourcePath;
  return ExpandVariablesWithCallback(_text, SourceVariableSet, NoVariableSet,
                                     ExpandSourceVariablesCallback, _result, _errorText);
}

bool ExpandFileVariables(const QString& _fileName, const QString& _template, TFileTime _fileTime,
                         QString& _result, QString& _errorText) {
  TFileName = _fileName;
  TFileLocalTime = FileTimeToDateTime(_fileTime, true);
  // One text through both passes, so a value inserted in the first pass stays literal.
  TExpansionText text(_template);
  // In the first pass, file variables are allowed but deferred, so they survive as references. The
  // second pass allows only them and asks the file callback for them.
  bool ok = RunEngine(
      text, SystemVariableSet + DateVariableSet + TVariableIdSet{vaExcludePath} + FileVariableSet,
      FileVariableSet, ExpandMainVariablesCallback, _errorText);
  if (ok && text.Text().contains(u'%'))
    ok = text.ExpandEnvironment(_errorText);
  if (ok)
    ok = RunEngine(text, FileVariableSet, NoVariableSet, ExpandFileVariablesCallback, _errorText);
  _result = text.Text();
  return ok;
}

// ---- Value callbacks ----

bool ExpandMainVariablesCallback(const TVariableWithParams& _variable, QString& _value,
                                 QString& _errorText) {
  // The three interactive variables are served here, whatever hooks are installed. Every other id
  // goes to the main hook, or fails with the not-implemented text when there is none.
  switch (_variable.ID) {
  case vaUserInput:
    return ExpandUserInputVariable(_variable.Params, _value, _errorText);
  case vaBrowsePath:
    return ExpandBrowsePathVariable(_variable.Params, _value, _errorText);
  case vaBrowseFile:
    return ExpandBrowseFileVariable(_variable.Params, _value, _errorText);
  default:
    break;
  }
  if (GHooks.Main)
    return GHooks.Main(_variable, _value, _errorText);
  return NotImplemented("ExpandMainVariablesCallback", _variable, _errorText);
}

bool ExpandSourceVariablesCallback(const TVariableWithParams& _variable, QString& _value,
                                   QString& _errorText) {
  if (GHooks.Source)
    return GHooks.Source(_variable, _value, _errorText);
  return NotImplemented("ExpandSourceVariablesCallback", _variable, _errorText);
}

bool ExpandFileVariablesCallback(const TVariableWithParams& _variable, QString& _value,
                                 QString& _errorText) {
  if (GHooks.File)
    return GHooks.File(_variable, _value, _errorText);
  return NotImplemented("ExpandFileVariablesCallback", _variable, _errorText);
}

namespace {

// Returns the hooks that were installed before the swap.
TBuiltInVariableHooks ExchangeBuiltInVariableHooks(TBuiltInVariableHooks _hooks) {
  std::swap(GHooks, _hooks);
  return _hooks;
}

} // namespace

TBuiltInVariableHooksScope::TBuiltInVariableHooksScope(TBuiltInVariableHooks _hooks)
    : TSeamScope(&ExchangeBuiltInVariableHooks, std::move(_hooks)) {}

QString VariableNotImplementedText(const QString& _callbackName,
                                   const TVariableWithParams& _variable) {
  return Format(QStringLiteral("variable %s not implemented in %s, please contact us if you see "
                               "this"),
                VariableDisplayText(_variable), _callbackName);
}

QString CurrentSourcePath() {
  return TSourcePath;
}

QString CurrentBaseSourceDir() {
  return TBaseSourceDir;
}

QString CurrentFileName() {
  return TFileName;
}

TDateTime CurrentFileLocalTime() {
  return TFileLocalTime;
}

// ---- Helpers ----

TVariableWithParams ParseVariable(const QString& _body) {
  // The trimmed body's first token is the name, and a body that starts with a separator has an
  // empty name and no parameters. For example, `UserInput prompt="Your name" password` gives the
  // parameters prompt, with the value "Your name", and password.
  TVariableWithParams variable;
  const QString body = TrimBlanks(_body);
  const qsizetype nameEnd = TokenEnd(body, 0);
  variable.Name = body.left(nameEnd);
  variable.ID = VariableIdByName(variable.Name);
  if (nameEnd == 0)
    return variable;
  qsizetype start = nameEnd + 1;
  while (start < body.size()) {
    const qsizetype end = TokenEnd(body, start);
    // This happens only when a "<" or ">" sits right where a token would start, which ends the
    // parameters.
    if (end == start)
      break;
    AddParam(variable.Params, TrimBlanks(QStringView(body).mid(start, end - start)));
    // Skips the separator that ended the token. A space inside quotes never ends one.
    start = end + 1;
  }
  return variable;
}

bool ContainsVariable(const QString& _text, TVariableId _id, const QString& _paramName) {
  qsizetype from = 0;
  qsizetype open = -1;
  qsizetype close = -1;
  // Stops at the first ">" that has no "<" before it, even when later pairs follow. An empty
  // _paramName matches any parameters.
  while (FindMarkers(_text, from, open, close) && open >= 0) {
    const TVariableWithParams variable = ParseVariable(_text.mid(open + 1, close - open - 1));
    if (variable.ID == _id &&
        (_paramName.isEmpty() || HasVariableParam(variable.Params, _paramName)))
      return true;
    from = close + 1;
  }
  return false;
}

bool IsInsideVariable(const QString& _text, int _position, TFindVariableRec& _found) {
  // _position is 1-based. A match means a position from the character after the "<" through the
  // ">".
  if (_position < 1)
    return false;
  // Works on a copy. A pair that does not hold the position is cut out of it, and the search
  // repeats from the same position.
  QString text = _text;
  for (;;) {
    const qsizetype close = text.indexOf(u'>', _position - 1);
    if (close < 0)
      return false;
    const qsizetype open = text.lastIndexOf(u'<', close);
    if (open < 0)
      return false;
    const int startPos = static_cast<int>(open) + 1;
    const int length = static_cast<int>(close - open) + 1;
    if (startPos < _position && _position < startPos + length) {
      _found.Variable = ParseVariable(text.mid(open + 1, length - 2));
      _found.StartPos = startPos;
      _found.Length = length;
      return true;
    }
    text.remove(open, length);
  }
}

QString EncloseInAngleBrackets(const QString& _text) {
  return QLatin1Char('<') + _text + QLatin1Char('>');
}

QString VariableDisplayText(const TVariableWithParams& _variable) {
  return EncloseInAngleBrackets(_variable.Name);
}

QString MakeVariableReference(TVariableId _id, const QString& _paramsText) {
  QString body = GetVariableName(_id);
  if (!_paramsText.isEmpty())
    body += QLatin1Char(' ') + _paramsText;
  return EncloseInAngleBrackets(body);
}

QString MakeVariableReferenceWithParams(TVariableId _id, const TVariableParams& _params) {
  return MakeVariableReference(_id, VariableParamsToText(_params));
}

QString VariableParamsToText(const TVariableParams& _params) {
  QString text;
  for (const TVariableParam& param : _params) {
    text += param.Name;
    if (!param.Values.isEmpty()) {
      QStringList values;
      for (const QString& value : param.Values)
        values.append(value.contains(u' ') ? u'"' + value + u'"' : value);
      text += QLatin1Char('=') + values.join(u'|');
    }
    text += QLatin1Char(' ');
  }
  return text;
}

bool HasVariableParam(const TVariableParams& _params, const QString& _name) {
  return std::any_of(_params.begin(), _params.end(), [&](const TVariableParam& _param) {
    return SameTextAscii(_param.Name, _name);
  });
}

QString GetVariableParamValue(const TVariableParams& _params, const QString& _name) {
  // The first parameter of that name that has a value wins. A bare flag with the same name before
  // it is skipped.
  for (const TVariableParam& param : _params)
    if (SameTextAscii(param.Name, _name) && !param.Values.isEmpty())
      return param.Values.first();
  return QString();
}

bool GetVariableParamValues(const TVariableParams& _params, const QString& _name,
                            QStringList& _values) {
  // The first parameter of that name decides. A bare flag gives true with an empty list, which
  // tells a flag apart from an absent name.
  for (const TVariableParam& param : _params) {
    if (SameTextAscii(param.Name, _name)) {
      _values = param.Values;
      return true;
    }
  }
  _values.clear();
  return false;
}

bool ValidateVariableParams(const TVariableParams& _params, const QStringList& _allowedNames,
                            QString& _badName) {
  // Reports the first unknown name. An empty list of allowed names rejects any parameter.
  for (const TVariableParam& param : _params) {
    const bool known =
        std::any_of(_allowedNames.begin(), _allowedNames.end(),
                    [&](const QString& _allowed) { return SameTextAscii(param.Name, _allowed); });
    if (!known) {
      _badName = param.Name;
      return false;
    }
  }
  _badName.clear();
  return true;
}

bool IsIntegerValue(const QString& _text, bool _allowEmpty) {
  // An empty text gives _allowEmpty. Any other text must convert through TryStrToInt64.
  if (_text.isEmpty())
    return _allowEmpty;
  int64_t value = 0;
  return TryStrToInt64(_text, value);
}

QString BoolToYesNo(bool _value) {
  return _value ? QStringLiteral("Yes") : QStringLiteral("No");
}
