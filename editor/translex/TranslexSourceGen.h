#pragma once

// Writers of the two source files that a stand-alone language project generates beside its
// project file: "<base>Const.inc", one named integer constant per text, and "<base>Res.rc", a
// resource script with the string table and the entries the embedded editor reads back (names,
// comments, base and last id, display order). Both are UTF-16LE with byte-order mark, every line
// ended by CR LF, and rewritten whole.

#include "editor/translex/Translex.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// The kinds of generator, as the factory numbers them.
inline constexpr int cIncludeFileKind = 0;
inline constexpr int cResourceScriptKind = 1;

class TSourceFileGenerator {
public:
  virtual ~TSourceFileGenerator() = default;

  // Whether the format carries the entries of the embedded editor.
  virtual bool SupportsEmbedded() const { return false; }
  virtual void AddHeader(const QString& _header) = 0;
  virtual void AddGroupSeparator(const QString& _name) = 0;
  virtual void AddConstant(int64_t _id, const QString& _name, const QString& _text,
                           const QString& _comment) = 0;
  virtual void AddComment(const QString& _comment) = 0;
  virtual void BeginSection(const QString& _sectionName, const QString& _resourceName) = 0;
  virtual void EndSection() = 0;
  virtual void AddStringOrderArray(const TIdArray& _order) { static_cast<void>(_order); }
  // Raises Exception with the system's reason; the target is replaced only by a complete file.
  virtual void SaveToFile(const QString& _fileName) const;

  const QStringList& Lines() const { return FLines; }
  // Two spaces per indent level, then the text.
  void Add(const QString& _text);
  // Never indented.
  void AddEmptyLine() { FLines.append(QString()); }

protected:
  void IncIndent() { ++FIndent; }
  void DecIndent() { FIndent = FIndent > 0 ? FIndent - 1 : 0; }

private:
  int FIndent = 0;
  QStringList FLines;
};

class TPascalIncludeFileGenerator final : public TSourceFileGenerator {
public:
  void AddHeader(const QString& _header) override;
  void AddGroupSeparator(const QString& _name) override;
  void AddConstant(int64_t _id, const QString& _name, const QString& _text,
                   const QString& _comment) override;
  void AddComment(const QString& _comment) override;
  void BeginSection(const QString& _sectionName, const QString& _resourceName) override;
  void EndSection() override {}
};

class TResourceScriptFileGenerator final : public TSourceFileGenerator {
public:
  bool SupportsEmbedded() const override { return true; }
  void AddHeader(const QString& _header) override;
  void AddGroupSeparator(const QString& _name) override;
  void AddConstant(int64_t _id, const QString& _name, const QString& _text,
                   const QString& _comment) override;
  void AddComment(const QString& _comment) override;
  void BeginSection(const QString& _sectionName, const QString& _resourceName) override;
  void EndSection() override;
  void AddStringOrderArray(const TIdArray& _order) override;
};

// The generator of a kind; null for a kind without one.
std::unique_ptr<TSourceFileGenerator> CreateSourceFileGenerator(int _kind);

// A text as the resource script quotes it: backslashes and double quotes doubled, each CR LF
// and each lone LF written as "\012", every other control character but the tab as its
// three-digit octal escape (a lone CR "\015"), so that each entry stays on its line and the
// resource compiler reads back the text (with LF for CR LF).
QString EscapeResourceText(const QString& _text);

// The constant the include file gives the link-test text; no string may take its name.
inline const QString cTestConstantName = QStringLiteral("TEST_UNIT_TEST");

// Whether _name can be a constant of the include file: ASCII letters, digits and underscores, no
// digit first, and no reserved word of the language (letter case ignored, as the language does).
bool IsConstantName(const QString& _name);

// Whether _text can stand inside the comments of both files: one line, without "*/".
bool FitsSourceComment(const QString& _text);

// Builds the file of a kind from the enabled strings of _strings, text n at _baseID + n, and
// writes it. Raises Exception, writing nothing, when the highest id is beyond
// cMaxTranslexStringID.
void GenerateSourceFile(const TLangStringList& _strings, int _kind, uint32_t _baseID,
                        const QString& _fileName);

// Deletes a compiled resource left from an older script; a file that cannot be deleted is left.
void RemoveStaleCompiledResource(const QString& _fileName);
