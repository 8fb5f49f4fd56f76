#pragma once

// The rows of the option grid: which rows a store shows (the display list), and what each row
// draws (a paint plan made from the row's option or group, then drawn with the widget's palette
// and style). Plans are plain data, so what a row shows is testable without looking at pixels.

#include "foundation/KestOptions.h"
#include "foundation/KestOptionsTyped.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QPaintDevice;
class QPainter;
class QWidget;
class TCustomOptionStore;
class TOptionGroup;

enum TDisplayItemType : uint8_t { diOption, diGroup };

// A row text laid out once and kept as glyph runs: drawing it again lays out nothing and sets
// no font on the painter, either of which allocates on every row of every repaint.
class TRowText final {
public:
  // Lays the text out again only when the text, the font, the device's resolution or the elide
  // width differ from the last time; with _elideWidth > 0 the middle of a wider text becomes
  // "...". A row shows one line of at most cOneLineMaxChars characters (OneLineText), so
  // nothing it does with a text grows with the text.
  void Prepare(const QString& _text, const QFont& _font, const QPaintDevice& _device,
               int _elideWidth = 0);
  // From the left edge of _rect, vertically centred, in the painter's pen colour.
  void Draw(QPainter& _painter, const QRect& _rect) const;
  // The advance of the prepared text.
  qreal Width() const { return FWidth; }

private:
  bool FValid = false;
  QString FText;
  QFont FFont;
  int FDpi = 0;
  int FElideWidth = 0;
  QList<QGlyphRun> FRuns;
  qreal FWidth = 0;
  qreal FHeight = 0;
};

// What a row shows of its value: worked out once and kept until the values change, so painting
// a row in the steady state makes no new text.
struct TRowValueTexts {
  bool Valid = false;
  QString Value;
  bool Bold = false;
  // A required value is missing: the text says so, in red.
  bool Missing = false;
  // A group's caption, with "*" when one of its options differs from its default.
  QString GroupCaption;
  // The laid-out caption (an option's or a group's) and value, kept for the next repaint.
  mutable TRowText CaptionText;
  mutable TRowText ValueText;
};

// One row: an option or a group heading. Neither is owned.
class TDisplayItem final {
public:
  TDisplayItem(TDisplayItemType _itemType, TCustomInheritingOption* _option, TOptionGroup* _group,
               int _indent);

  TDisplayItemType ItemType() const { return FItemType; }
  TCustomInheritingOption* Option() const { return FOption; }
  TOptionGroup* Group() const { return FGroup; }
  int Indent() const { return FIndent; }

  QString Caption() const;
  // Empty for a row with neither option nor group.
  QString Name() const;
  bool Enabled() const;
  QString Value() const;
  bool ValueInherited() const;
  bool ValueChangedFromDefault() const;

  // The texts the row paints, made when first asked for after InvalidateTexts.
  const TRowValueTexts& Texts() const;
  void InvalidateTexts() const { FTexts.Valid = false; }

private:
  TDisplayItemType FItemType;
  TCustomInheritingOption* FOption;
  TOptionGroup* FGroup;
  int FIndent;
  mutable TRowValueTexts FTexts;
};

// The visible rows of a store: groups in the store's order, each followed by its visible options
// unless collapsed (a collapsed group also hides the deeper groups after it), then the options
// without a group.
class TDisplayList final {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const TDisplayItem& Items(int _index) const { return FItems[static_cast<size_t>(_index)]; }
  TCustomOptionStore* OptionStore() const { return FOptionStore; }

  // Keeps the store (not owned; null empties the list) and builds the rows.
  void PopulateFromOptionStore(TCustomOptionStore* _store);
  void Rebuild();
  void Clear();
  // Expands every group, or collapses those that can collapse.
  void SetExpandGroups(bool _expand);
  // The first row whose name equals _name exactly; -1 for none.
  int FindByName(const QString& _name) const;
  // Flips a group row whose group can collapse and rebuilds; false for any other row.
  bool ToggleGroupCollapsed(int _index);
  bool ValidIndex(int _index) const { return _index >= 0 && _index < Count(); }
  bool IsOption(int _index) const;
  bool IsGroup(int _index) const;
  // The values changed: every row makes its texts again when painted next.
  void InvalidateTexts() const;

private:
  void AddGroupOptions(const TOptionGroup& _group);

  std::vector<TDisplayItem> FItems;
  TCustomOptionStore* FOptionStore = nullptr;
};

// ---- Paint plans ----

// Colours of a plan, resolved through the palette when drawn.
enum class TRowColor : uint8_t {
  Base,            // the list's background
  Button,          // the selected option's name cell, an unfocused selected group
  Highlight,       // a focused selected group
  Text,            // captions
  DisabledText,    // what belongs to a disabled option or group
  HighlightedText, // a focused selected group's caption
  Value,           // value texts (navy where it contrasts with the background)
  Required         // a missing required value
};

// The measures one row is drawn with: the row's rectangle (left edge 0), its height H, the
// divider position P and the height TH of the text "Ij".
struct TRowGeometry {
  QRect Row;
  int Divider = 0;
  int TextHeight = 0;
};

struct TOptionRowPlan {
  TRowColor NameCell = TRowColor::Base;
  QString Caption;
  // Where the caption and the value are laid out and kept; none draws them directly.
  TRowText* CaptionText = nullptr;
  TRowText* ValueText = nullptr;
  QRect CaptionRect;
  TRowColor CaptionColor = TRowColor::Text;
  int Divider = 0;
  TVisualControlType Control = vcNone;
  QRect ControlBox;
  TColor ControlColor = 0;
  bool ControlEnabled = true;
  bool ControlChecked = false;
  // Drawn only on rows that are not selected (the row editor's field shows the value there).
  bool ShowValue = false;
  QRect ValueRect;
  QString Value;
  TRowColor ValueColor = TRowColor::Value;
  bool ValueBold = false;
  bool PathEllipsis = false;
};

struct TGroupRowPlan {
  TRowColor Background = TRowColor::Base;
  TRowColor TextColor = TRowColor::Text;
  QString Caption;
  // Where the caption is laid out and kept; none draws it directly.
  TRowText* CaptionText = nullptr;
  // The square a click toggles; empty when the group cannot collapse.
  QRect GlyphArea;
  // The expand box inside it.
  QRect GlyphBox;
  bool Collapsed = false;
  QRect TextRect;
};

// The control box of an option row: side H - 5, at P + 4 (1 when P <= 0), 2 below the top.
QRect OptionControlBox(const TRowGeometry& _geometry);
// Where an option row's value text begins: 4 right of the control box, or of the divider.
int OptionValueLeft(const TCustomInheritingOption& _option, const TRowGeometry& _geometry);
// The square of a group's expand glyph; empty when the group cannot collapse.
QRect GroupGlyphArea(const TOptionGroup& _group, int _indent, const TRowGeometry& _geometry);

// _texts are the row's value texts (the row editor, which shows no value, passes empty ones);
// the plan keeps pointers to their laid-out texts, so they must outlive its drawing.
void PlanOptionRow(const TCustomInheritingOption& _option, int _indent,
                   const TRowValueTexts& _texts, const TRowGeometry& _geometry, bool _selected,
                   TOptionRowPlan& _plan);
void PlanGroupRow(const TOptionGroup& _group, int _indent, const TRowValueTexts& _texts,
                  const TRowGeometry& _geometry, bool _selected, bool _focused,
                  TGroupRowPlan& _plan);

// The display text of an option's value in a row: the value with "Inherit (...)" while
// inheriting; a secret shows its mask unless its value is only a variable reference.
QString OptionDisplayText(const TCustomInheritingOption& _option);
// A text that is one variable reference and nothing else ("<ZipPassword>").
bool IsOnlyVariableReference(const QString& _text);
// A colour value of the options (red in the lowest byte; 0xFF0000nn a system colour).
QColor ColorOfTColor(TColor _color, const QPalette& _palette);

// The palette's colours for plans, and the fonts rows are drawn with; made again when the
// palette or the font changes.
class TRowPainter final {
public:
  void Update(const QPalette& _palette, const QFont& _font);
  const QColor& Color(TRowColor _color) const { return FColors[static_cast<size_t>(_color)]; }
  const QPen& Pen(TRowColor _color) const { return FPens[static_cast<size_t>(_color)]; }
  const QBrush& Brush(TRowColor _color) const { return FBrushes[static_cast<size_t>(_color)]; }
  const QPen& LinePen() const { return FLinePen; }
  // The colour of the lines between rows and of the divider.
  const QColor& LineColor() const { return FLine; }
  const QFont& Font() const { return FFont; }
  const QFont& BoldFont() const { return FBoldFont; }

  void DrawOptionRow(QPainter& _painter, const QWidget& _widget, const TOptionRowPlan& _plan,
                     const QRect& _row) const;
  void DrawGroupRow(QPainter& _painter, const QWidget& _widget, const TGroupRowPlan& _plan,
                    const QRect& _row) const;
  void DrawControlBox(QPainter& _painter, const QWidget& _widget, const QRect& _box,
                      TVisualControlType _type, TColor _color, bool _enabled, bool _checked) const;

private:
  void DrawRowLine(QPainter& _painter, const QRect& _row) const;

  // Made once per palette: a pen or brush made from a colour at each use would allocate.
  std::array<QColor, 8> FColors;
  std::array<QPen, 8> FPens;
  std::array<QBrush, 8> FBrushes;
  QColor FLine;
  QPen FLinePen;
  QPen FDottedPen;
  // The style's check and radio boxes, drawn once per state and size: a style may allocate for
  // every box it draws.
  struct TBoxPicture {
    TVisualControlType Type;
    bool Checked;
    bool Enabled;
    QSize Size;
    QPixmap Picture;
  };
  const QPixmap& BoxPicture(const QWidget& _widget, const QSize& _size, TVisualControlType _type,
                            bool _enabled, bool _checked) const;
  mutable std::vector<TBoxPicture> FBoxPictures;
  // The widget's palette with the text roles in one row colour, for the expand glyph.
  std::array<QPalette, 8> FGlyphPalettes;
  QFont FFont;
  QFont FBoldFont;
};

// Navy where it stands out against _base, else _text: dark themes stay readable.
QColor ValueTextColor(const QColor& _base, const QColor& _text);
