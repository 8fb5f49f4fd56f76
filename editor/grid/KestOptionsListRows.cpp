/*
 * Builds the grid's flat row list from an option store, caches each row's texts, works out where
 * each part of an option or group row goes, and paints those plans. TDisplayList::Rebuild walks
 * the store's groups in order, each followed by its options, and then the options with no group.
 * TDisplayItem::Texts fills its cache on first use and keeps it until InvalidateTexts.
 * PlanOptionRow and PlanGroupRow turn an item, its texts and a TRowGeometry into rectangles and
 * colour roles. TRowPainter draws a plan with the colours, pens, brushes and box pictures that
 * Update stores, so Update must run before drawing and again after any palette or font change.
 */
#include "editor/grid/KestOptionsListRows.h"

#include "foundation/KestOptionStore.h"
#include "foundation/KestUtilsText.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/Format.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The built-in text of an inheriting value, for a replaced text whose specifiers do not fit.
const QString cBuiltInInherited = QStringLiteral("Inherit (%s)");

// If Format raises Exception on the language text, the built-in pattern is used instead, so a row
// always gets some text.
QString InheritedText(const QString& _value) {
  try {
    return Format(LangStrInherited(), _value);
  } catch (const Exception&) {
    return Format(cBuiltInInherited, _value);
  }
}

// An inheriting option gets the not-specified text inside the inherit pattern; any other option
// gets it in parentheses.
QString MissingValueText(const TCustomInheritingOption& _option) {
  if (_option.InheritValue())
    return InheritedText(LangStrValueNotSpecified());
  return QStringLiteral("(%1)").arg(LangStrValueNotSpecified());
}

// Relative luminance of sRGB, as the contrast ratio of the web's accessibility rules uses it.
double Luminance(const QColor& _color) {
  // Turns an sRGB channel in 0..1 into linear light: small values scale linearly, larger ones
  // follow the 2.4 power curve, so 0 maps to 0 and 1 to 1.
  const auto channel = [](double _value) {
    return _value <= 0.03928 ? _value / 12.92 : std::pow((_value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(_color.redF()) + 0.7152 * channel(_color.greenF()) +
         0.0722 * channel(_color.blueF());
}

// The order of the arguments does not matter; the result runs from 1 for equal colours to 21 for
// black on white ((1 + 0.05) / (0 + 0.05)).
double ContrastRatio(const QColor& _a, const QColor& _b) {
  const double la = Luminance(_a);
  const double lb = Luminance(_b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text flags of every row text: one line, vertically centred, '&' shown as it is.
constexpr int cRowTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

// The line width a row text is laid out in: wide enough that it never wraps.
constexpr int cUnboundedLineWidth = 0x01000000;

} // namespace

// ---- TRowText ----

void TRowText::Prepare(const QString& _text, const QFont& _font, const QPaintDevice& _device,
                       int _elideWidth) {
  // The layout is rebuilt only if one of the five keys changed. The device's DPI is a key because
  // glyph runs depend on the resolution they were laid out for.
  const int dpi = _device.logicalDpiY();
  if (FValid && dpi == FDpi && _elideWidth == FElideWidth && _font == FFont && _text == FText)
    return;
  FValid = true;
  FText = _text;
  FFont = _font;
  FDpi = dpi;
  FElideWidth = _elideWidth;

  // The font is resolved for the device, so its metrics and glyphs match what the painter will use
  // there.
  const QFont font(_font, &_device);
  QString shown = OneLineText(_text, cOneLineMaxChars, _elideWidth > 0);
  if (_elideWidth > 0) {
    // With an elide width, a text wider than that width loses its middle to an ellipsis; a width
    // of 0 keeps the whole text.
    const QFontMetrics metrics(font, &_device);
    if (metrics.horizontalAdvance(shown) > _elideWidth)
      shown = metrics.elidedText(shown, Qt::ElideMiddle, _elideWidth);
  }
  // Laid out as a painter lays out a single-line text in a rectangle, so it looks the same.
  QTextLayout layout(shown, font, &_device);
  // Manual wrap with a very wide line keeps the text on a single line.
  QTextOption option;
  option.setWrapMode(QTextOption::ManualWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(cUnboundedLineWidth);
    line.setPosition(QPointF(0, 0));
  }
  layout.endLayout();
  // Width and height stay 0 without a valid line. Draw uses the height to centre the text, and
  // DrawOptionRow uses the width to see whether a caption overflows its cell.
  FRuns = layout.glyphRuns();
  FWidth = line.isValid() ? line.naturalTextWidth() : 0;
  FHeight = line.isValid() ? line.height() : 0;
}

void TRowText::Draw(QPainter& _painter, const QRect& _rect) const {
  // Centres the line in the rectangle: a 20 px rectangle and a 16 px line put the origin at top +
  // 2. Each run was laid out with the line at (0, 0).
  const QPointF origin(_rect.left(), _rect.top() + (_rect.height() - FHeight) / 2);
  for (const QGlyphRun& run : FRuns)
    _painter.drawGlyphRun(origin, run);
}

// ---- TDisplayItem ----

TDisplayItem::TDisplayItem(TDisplayItemType _itemType, TCustomInheritingOption* _option,
                           TOptionGroup* _group, int _indent)
    : FItemType(_itemType), FOption(_option), FGroup(_group), FIndent(_indent) {}

// Caption, Name and Enabled take the option first and the group second. An item with neither has
// an empty caption and counts as enabled.
QString TDisplayItem::Caption() const {
  if (FOption != nullptr)
    return FOption->Caption();
  return FGroup != nullptr ? FGroup->Caption() : QString();
}

QString TDisplayItem::Name() const {
  if (FOption != nullptr)
    return FOption->Name();
  return FGroup != nullptr ? FGroup->Name() : QString();
}

bool TDisplayItem::Enabled() const {
  if (FOption != nullptr)
    return FOption->Enabled();
  return FGroup == nullptr || FGroup->Enabled();
}

QString TDisplayItem::Value() const {
  return FOption != nullptr ? FOption->ValueAsText() : QString();
}

bool TDisplayItem::ValueInherited() const {
  return FOption != nullptr && FOption->InheritValue();
}

bool TDisplayItem::ValueChangedFromDefault() const {
  return FOption != nullptr && FOption->ValueOrInheritChangedFromDefaultUI();
}

// The cache is filled lazily from a const method and stays valid until InvalidateTexts. A value
// counts as missing only if the option requires one and has none, and a missing value is never
// bold.
const TRowValueTexts& TDisplayItem::Texts() const {
  if (FTexts.Valid)
    return FTexts;
  FTexts.Valid = true;
  if (FOption != nullptr) {
    FTexts.Missing = FOption->HasFlag(flValueRequired) && !FOption->ValuePresent();
    FTexts.Bold = !FTexts.Missing && FOption->ValueOrInheritChangedFromDefaultUI();
    // Shortened here already: the row keeps and compares only what it can show.
    FTexts.Value =
        OneLineText(FTexts.Missing ? MissingValueText(*FOption) : OptionDisplayText(*FOption),
                    cOneLineMaxChars, FOption->HasFlag(flPathEllipsis));
  } else if (FGroup != nullptr) {
    // The '*' marks a group whose options have changed from their defaults.
    FTexts.GroupCaption = FGroup->Caption();
    if (FGroup->AnyValueOrInheritChangedFromDefaultUI())
      FTexts.GroupCaption += QLatin1Char('*');
  }
  return FTexts;
}

// ---- TDisplayList ----

void TDisplayList::PopulateFromOptionStore(TCustomOptionStore* _store) {
  FOptionStore = _store;
  Rebuild();
}

void TDisplayList::Clear() {
  FItems.clear();
}

// A collapsed group hides every later group with a deeper indent until one at its own indent or
// less appears. With A (0, collapsed), B (1) and C (0), B is skipped and C is shown. Skipped
// groups leave lastIndent unchanged, so later groups are still compared with A. Invisible groups
// are passed over entirely, and options with GroupID -1 come last at indent 0.
void TDisplayList::Rebuild() {
  Clear();
  if (FOptionStore == nullptr)
    return;
  bool underCollapsed = false;
  int lastIndent = 0;
  for (int i = 0; i < FOptionStore->GroupCount(); ++i) {
    TOptionGroup* group = FOptionStore->GetGroup(i);
    if (group == nullptr || !group->Visible())
      continue;
    if (underCollapsed && group->Indent() > lastIndent)
      continue;
    FItems.emplace_back(diGroup, nullptr, group, group->Indent());
    if (group->Collapsed()) {
      underCollapsed = true;
    } else {
      AddGroupOptions(*group);
      underCollapsed = false;
    }
    lastIndent = group->Indent();
  }
  for (int i = 0; i < FOptionStore->OptionCount(); ++i) {
    TCustomInheritingOption* option = FOptionStore->GetItem(i);
    if (option->GroupID() == -1 && option->Visible())
      FItems.emplace_back(diOption, option, nullptr, 0);
  }
}

void TDisplayList::AddGroupOptions(const TOptionGroup& _group) {
  // Options keep the store's order and take their group's indent, not a deeper one.
  for (int i = 0; i < FOptionStore->OptionCount(); ++i) {
    TCustomInheritingOption* option = FOptionStore->GetItem(i);
    if (option->GroupID() == _group.ID() && option->Visible())
      FItems.emplace_back(diOption, option, nullptr, _group.Indent());
  }
}

// Expanding opens every group. Collapsing closes only the groups that allow it. Either way the
// list is rebuilt.
void TDisplayList::SetExpandGroups(bool _expand) {
  if (FOptionStore == nullptr)
    return;
  for (int i = 0; i < FOptionStore->GroupCount(); ++i) {
    TOptionGroup* group = FOptionStore->GetGroup(i);
    if (_expand)
      group->SetCollapsed(false);
    else if (group->CanCollapse())
      group->SetCollapsed(true);
  }
  Rebuild();
}

// A linear search over groups and options alike; the first row with that name wins, and -1 means
// none.
int TDisplayList::FindByName(const QString& _name) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].Name() == _name)
      return i;
  return -1;
}

// Returns false for a row that is not a group or for a group that cannot collapse. Otherwise the
// rebuild moves every row after it, so any index a caller kept may now point at another row.
bool TDisplayList::ToggleGroupCollapsed(int _index) {
  if (!IsGroup(_index))
    return false;
  TOptionGroup* group = Items(_index).Group();
  if (!group->CanCollapse())
    return false;
  group->SetCollapsed(!group->Collapsed());
  Rebuild();
  return true;
}

bool TDisplayList::IsOption(int _index) const {
  return ValidIndex(_index) && Items(_index).ItemType() == diOption;
}

bool TDisplayList::IsGroup(int _index) const {
  return ValidIndex(_index) && Items(_index).ItemType() == diGroup;
}

void TDisplayList::InvalidateTexts() const {
  for (const TDisplayItem& item : FItems)
    item.InvalidateTexts();
}

// ---- Plans ----

QRect OptionControlBox(const TRowGeometry& _geometry) {
  // The box is a square 5 px smaller than the row: a 20 px row gives 15 × 15 at top + 2, starting
  // 4 px right of the divider, or at x 1 when there is no divider.
  const int side = std::max(_geometry.Row.height() - 5, 0);
  const int left = _geometry.Divider <= 0 ? 1 : _geometry.Divider + 4;
  return {left, _geometry.Row.top() + 2, side, side};
}

// A square the size of the row, indented by half a text height per level: a text height of 16 at
// indent 2 puts it at x 18. It is empty for a group that cannot collapse, and PlanGroupRow then
// draws no glyph.
QRect GroupGlyphArea(const TOptionGroup& _group, int _indent, const TRowGeometry& _geometry) {
  if (!_group.CanCollapse())
    return {};
  const int side = _geometry.Row.height();
  return {_geometry.TextHeight * _indent / 2 + 2, _geometry.Row.top(), side, side};
}

// The value starts 4 px right of the divider, or 4 px right of the control box: with divider 100
// and a 20 px row, the box covers x 104–118 and the value starts at 123.
int OptionValueLeft(const TCustomInheritingOption& _option, const TRowGeometry& _geometry) {
  if (!_option.HasVisualControl() || _option.VisualControlType() == vcNone)
    return _geometry.Divider + 4;
  const QRect box = OptionControlBox(_geometry);
  return box.left() + box.width() + 4;
}

void PlanOptionRow(const TCustomInheritingOption& _option, int _indent,
                   const TRowValueTexts& _texts, const TRowGeometry& _geometry, bool _selected,
                   TOptionRowPlan& _plan) {
  const QRect& row = _geometry.Row;
  const int divider = _geometry.Divider;
  const bool enabled = _option.Enabled();
  // The name cell of the selected row takes the button colour. The caption starts 2 px right of
  // where a group glyph would start, and its width is clamped to 0 when the divider lies to its
  // left.
  _plan.NameCell = _selected ? TRowColor::Button : TRowColor::Base;
  _plan.Caption = _option.Caption();
  _plan.CaptionText = &_texts.CaptionText;
  const int captionLeft = _geometry.TextHeight * _indent / 2 + 4;
  _plan.CaptionRect =
      QRect(captionLeft, row.top(), std::max(divider - captionLeft, 0), row.height());
  _plan.CaptionColor = enabled ? TRowColor::Text : TRowColor::DisabledText;
  _plan.Divider = divider;

  _plan.Control = _option.HasVisualControl() ? _option.VisualControlType() : vcNone;
  if (_plan.Control != vcNone) {
    _plan.ControlBox = OptionControlBox(_geometry);
    // Only a colour option supplies a colour for its box; every other option passes 0.
    const auto* color = dynamic_cast<const TInheritingColorOption*>(&_option);
    _plan.ControlColor = color != nullptr ? color->Value() : 0;
    _plan.ControlEnabled = enabled;
    _plan.ControlChecked = _option.VisualControlChecked();
  } else {
    _plan.ControlBox = QRect();
  }

  // The selected row gets no value text, because the row editor's field covers that part of it.
  _plan.ShowValue = !_selected;
  if (!_plan.ShowValue) {
    _plan.Value = QString();
    _plan.ValueText = nullptr;
    return;
  }
  _plan.ValueText = &_texts.ValueText;
  const int valueLeft = OptionValueLeft(_option, _geometry);
  _plan.ValueRect =
      QRect(valueLeft, row.top(), std::max(row.right() + 1 - valueLeft, 0), row.height());
  _plan.Value = _texts.Value;
  _plan.ValueBold = _texts.Bold;
  // A missing required value takes the Required colour even when the option is disabled.
  _plan.ValueColor = _texts.Missing ? TRowColor::Required
                     : enabled      ? TRowColor::Value
                                    : TRowColor::DisabledText;
  _plan.PathEllipsis = _option.HasFlag(flPathEllipsis);
}

void PlanGroupRow(const TOptionGroup& _group, int _indent, const TRowValueTexts& _texts,
                  const TRowGeometry& _geometry, bool _selected, bool _focused,
                  TGroupRowPlan& _plan) {
  const QRect& row = _geometry.Row;
  const bool enabled = _group.Enabled();
  // Highlight is used only when the row is both selected and focused; a selected row without focus
  // shows the button colour.
  if (_focused)
    _plan.Background = _selected ? TRowColor::Highlight : TRowColor::Base;
  else
    _plan.Background = _selected ? TRowColor::Button : TRowColor::Base;
  if (!enabled)
    _plan.TextColor = TRowColor::DisabledText;
  else
    _plan.TextColor = _selected && _focused ? TRowColor::HighlightedText : TRowColor::Text;
  _plan.Caption = _texts.GroupCaption;
  _plan.CaptionText = &_texts.CaptionText;
  _plan.Collapsed = _group.Collapsed();
  _plan.GlyphArea = GroupGlyphArea(_group, _indent, _geometry);
  int textLeft = 1;
  if (!_plan.GlyphArea.isEmpty()) {
    const int h = row.height();
    // Half the row height, rounded up to an odd size so the glyph has a centre pixel: h 20 gives
    // side 11 and a box at the area's left + 10 − 5 − 1 = left + 4.
    int side = h / 2;
    if (side % 2 == 0)
      ++side;
    _plan.GlyphBox = QRect(_plan.GlyphArea.left() + h / 2 - side / 2 - 1,
                           row.top() + h / 2 - side / 2 - 1, side, side);
    textLeft = _plan.GlyphArea.left() + _plan.GlyphArea.width() + 1;
  } else {
    _plan.GlyphBox = QRect();
  }
  _plan.TextRect =
      QRect(textLeft, row.top(), std::max(row.right() + 1 - textLeft, 0), row.height());
}

// True for a trimmed text of at least three characters, wrapped in one pair of angle brackets with
// no angle bracket inside: " <ab> " and "<x>" pass, while "<>" and "<a><b>" do not.
bool IsOnlyVariableReference(const QString& _text) {
  const QString text = _text.trimmed();
  if (text.size() < 3 || !text.startsWith(QLatin1Char('<')) || !text.endsWith(QLatin1Char('>')))
    return false;
  const QStringView inner = QStringView(text).mid(1, text.size() - 2);
  return !inner.contains(QLatin1Char('<')) && !inner.contains(QLatin1Char('>'));
}

QString OptionDisplayText(const TCustomInheritingOption& _option) {
  // For an option IsSecretOption accepts, a value that is only a reference is shown as it is,
  // inside the inherit text while the option inherits. Any other value goes through
  // ValueAsTextWithInherit.
  if (IsSecretOption(_option)) {
    const auto& text = static_cast<const TCustomInheritingStringOption&>(_option);
    const QString value = text.Value();
    if (IsOnlyVariableReference(value))
      return _option.InheritValue() ? InheritedText(value) : value;
  }
  return _option.ValueAsTextWithInherit();
}

QColor ColorOfTColor(TColor _color, const QPalette& _palette) {
  // A top byte of all ones marks a system colour, chosen by the low byte; any index not listed
  // falls back to the window colour. Otherwise the low byte is red, the next green and the next
  // blue: 0x00FF8000 gives red 0, green 0x80, blue 0xFF.
  const auto bits = static_cast<uint32_t>(_color);
  if ((bits & 0xFF000000u) == 0xFF000000u) {
    // The system colours the options offer, by their Windows index.
    switch (bits & 0xFFu) {
    case 5: // window
      return _palette.color(QPalette::Base);
    case 8: // window text
      return _palette.color(QPalette::Text);
    case 13: // highlight
      return _palette.color(QPalette::Highlight);
    case 14: // highlight text
      return _palette.color(QPalette::HighlightedText);
    case 15: // button face
      return _palette.color(QPalette::Button);
    case 16: // button shadow
      return _palette.color(QPalette::Mid);
    case 17: // grey text
      return _palette.color(QPalette::Disabled, QPalette::Text);
    case 18: // button text
      return _palette.color(QPalette::ButtonText);
    default:
      return _palette.color(QPalette::Window);
    }
  }
  return {static_cast<int>(bits & 0xFFu), static_cast<int>((bits >> 8) & 0xFFu),
          static_cast<int>((bits >> 16) & 0xFFu)};
}

QColor ValueTextColor(const QColor& _base, const QColor& _text) {
  // Navy is kept only if its contrast with the base colour is at least 4.5: about 16 on white, but
  // about 1.3 on black, where the palette's text colour is used instead.
  const QColor navy(0, 0, 128);
  return ContrastRatio(navy, _base) >= 4.5 ? navy : _text;
}

// ---- TRowPainter ----

void TRowPainter::Update(const QPalette& _palette, const QFont& _font) {
  // Every colour is stored by its role's index. Pens, brushes and glyph palettes are built for
  // each role, and cached box pictures are dropped because they were drawn with the old palette.
  const auto set = [this](TRowColor _role, const QColor& _color) {
    FColors[static_cast<size_t>(_role)] = _color;
  };
  set(TRowColor::Base, _palette.color(QPalette::Base));
  set(TRowColor::Button, _palette.color(QPalette::Button));
  set(TRowColor::Highlight, _palette.color(QPalette::Highlight));
  set(TRowColor::Text, _palette.color(QPalette::Text));
  set(TRowColor::DisabledText, _palette.color(QPalette::Disabled, QPalette::Text));
  set(TRowColor::HighlightedText, _palette.color(QPalette::HighlightedText));
  set(TRowColor::Value,
      ValueTextColor(_palette.color(QPalette::Base), _palette.color(QPalette::Text)));
  // Pure red is hard to read on a dark background; a lighter red keeps the warning.
  const QColor red(Qt::red);
  set(TRowColor::Required,
      ContrastRatio(red, _palette.color(QPalette::Base)) >= 3.0 ? red : QColor(255, 110, 110));
  for (size_t i = 0; i < FColors.size(); ++i) {
    FPens[i] = QPen(FColors[i]);
    FBrushes[i] = QBrush(FColors[i]);
    // Each glyph palette replaces the text roles with its role's colour, so a branch indicator
    // drawn with it matches the caption's colour.
    FGlyphPalettes[i] = _palette;
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
      FGlyphPalettes[i].setColor(role, FColors[i]);
  }
  FBoxPictures.clear();
  FLine = _palette.color(QPalette::Mid);
  FLinePen = QPen(FLine, 1);
  // A dotted line: every other pixel.
  FDottedPen = QPen(FLine, 1);
  FDottedPen.setDashPattern({1.0, 1.0});
  FFont = _font;
  FBoldFont = _font;
  FBoldFont.setBold(true);
}

// The dotted line takes the row's bottom pixel row, which is why the fills above stop at height −
// 1.
void TRowPainter::DrawRowLine(QPainter& _painter, const QRect& _row) const {
  _painter.setPen(FDottedPen);
  const int y = _row.bottom();
  _painter.drawLine(_row.left(), y, _row.right(), y);
}

void TRowPainter::DrawOptionRow(QPainter& _painter, const QWidget& _widget,
                                const TOptionRowPlan& _plan, const QRect& _row) const {
  _painter.fillRect(_row, Brush(TRowColor::Base));
  // The whole row gets the base colour first; then the name cell left of the divider gets its own
  // colour, leaving the bottom line.
  if (_plan.Divider > 0)
    _painter.fillRect(QRect(_row.left(), _row.top(), _plan.Divider, _row.height() - 1),
                      Brush(_plan.NameCell));

  _painter.setPen(Pen(_plan.CaptionColor));
  // Without a cached text object the caption is laid out on every paint; with one, the layout is
  // reused until its keys change.
  if (_plan.CaptionText == nullptr) {
    _painter.setFont(FFont);
    _painter.drawText(_plan.CaptionRect, cRowTextFlags, _plan.Caption);
  } else if (_plan.CaptionRect.width() > 0) {
    _plan.CaptionText->Prepare(_plan.Caption, FFont, _widget);
    _plan.CaptionText->Draw(_painter, _plan.CaptionRect);
    // A caption wider than its cell is cut at the divider: what reaches beyond it is covered
    // again, which unlike a clip allocates nothing.
    if (_plan.CaptionText->Width() > _plan.CaptionRect.width()) {
      const int right = std::max(_plan.Divider, 0);
      _painter.fillRect(QRect(right, _row.top(), _row.right() + 1 - right, _row.height() - 1),
                        Brush(TRowColor::Base));
    }
  }
  // The row line, the divider and the control box come after the overflow cover, so the cover
  // cannot erase them.
  DrawRowLine(_painter, _row);

  _painter.setPen(FLinePen);
  _painter.drawLine(_plan.Divider, _row.top(), _plan.Divider, _row.bottom());

  if (_plan.Control != vcNone)
    DrawControlBox(_painter, _widget, _plan.ControlBox, _plan.Control, _plan.ControlColor,
                   _plan.ControlEnabled, _plan.ControlChecked);
  // Selected rows and value rectangles of zero width draw no value.
  if (!_plan.ShowValue || _plan.ValueRect.width() <= 0)
    return;
  const QFont& font = _plan.ValueBold ? FBoldFont : FFont;
  _painter.setPen(Pen(_plan.ValueColor));
  // Only path-ellipsis values are elided, in the middle, to the width of the value rectangle; 0
  // draws the text whole.
  const int elideWidth = _plan.PathEllipsis ? _plan.ValueRect.width() : 0;
  if (_plan.ValueText != nullptr) {
    _plan.ValueText->Prepare(_plan.Value, font, _widget, elideWidth);
    _plan.ValueText->Draw(_painter, _plan.ValueRect);
    return;
  }
  _painter.setFont(font);
  const QFontMetrics metrics(font);
  if (elideWidth > 0 && metrics.horizontalAdvance(_plan.Value) > elideWidth)
    _painter.drawText(_plan.ValueRect, cRowTextFlags,
                      metrics.elidedText(_plan.Value, Qt::ElideMiddle, elideWidth));
  else
    _painter.drawText(_plan.ValueRect, cRowTextFlags, _plan.Value);
}

void TRowPainter::DrawGroupRow(QPainter& _painter, const QWidget& _widget,
                               const TGroupRowPlan& _plan, const QRect& _row) const {
  // As in option rows, the coloured fill leaves the bottom pixel row for the dotted line.
  _painter.fillRect(_row, Brush(TRowColor::Base));
  _painter.fillRect(QRect(_row.left(), _row.top(), _row.width(), _row.height() - 1),
                    Brush(_plan.Background));
  DrawRowLine(_painter, _row);
  if (!_plan.GlyphArea.isEmpty()) {
    QStyleOption option;
    option.initFrom(&_widget);
    option.rect = _plan.GlyphArea;
    option.state = QStyle::State_Children | QStyle::State_Item;
    if (!_plan.Collapsed)
      option.state |= QStyle::State_Open;
    // The glyph's palette is picked by the caption's colour role, so the arrow takes the same
    // colour as the text.
    option.palette = FGlyphPalettes[static_cast<size_t>(_plan.TextColor)];
    _widget.style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &_painter, &_widget);
  }
  _painter.setPen(Pen(_plan.TextColor));
  if (_plan.CaptionText != nullptr) {
    _plan.CaptionText->Prepare(_plan.Caption, FBoldFont, _widget);
    _plan.CaptionText->Draw(_painter, _plan.TextRect);
  } else {
    _painter.setFont(FBoldFont);
    _painter.drawText(_plan.TextRect, cRowTextFlags, _plan.Caption);
  }
}

const QPixmap& TRowPainter::BoxPicture(const QWidget& _widget, const QSize& _size,
                                       TVisualControlType _type, bool _enabled,
                                       bool _checked) const {
  // Pictures are looked up by type, state, size and device pixel ratio, and a new one is appended
  // to the list. A returned reference stays valid only until another picture is added or Update
  // clears the list.
  for (const TBoxPicture& box : FBoxPictures)
    if (box.Type == _type && box.Checked == _checked && box.Enabled == _enabled &&
        box.Size == _size && box.Picture.devicePixelRatio() == _widget.devicePixelRatioF())
      return box.Picture;
  const qreal ratio = _widget.devicePixelRatioF();
  // The pixmap holds device pixels but draws at the logical size, so it stays sharp on high-DPI
  // screens.
  QPixmap picture(_size * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QStyleOptionButton option;
  option.initFrom(&_widget);
  option.rect = QRect(QPoint(0, 0), _size);
  option.state = QStyle::State_None;
  if (_enabled)
    option.state |= QStyle::State_Enabled;
  option.state |= _checked ? QStyle::State_On : QStyle::State_Off;
  const auto element =
      _type == vcRadioButton ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox;
  QPainter painter(&picture);
  _widget.style()->drawPrimitive(element, &option, &painter, &_widget);
  // Fusion draws a box's outline a shade darker than the window, which vanishes on a dark
  // background: an empty box would not show at all.
  if (_widget.style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0 &&
      Luminance(_widget.palette().color(QPalette::Base)) < 0.2) {
    painter.setPen(FLinePen);
    painter.setBrush(Qt::NoBrush);
    const QRect outline = QRect(QPoint(0, 0), _size).adjusted(0, 0, -1, -1);
    if (_type == vcRadioButton) {
      painter.setRenderHint(QPainter::Antialiasing);
      // The circle is shifted half a pixel so that its antialiased edge lies on pixel centres.
      painter.drawEllipse(QRectF(outline).adjusted(0.5, 0.5, 0.5, 0.5));
    } else {
      painter.drawRect(outline);
    }
  }
  painter.end();
  FBoxPictures.push_back({_type, _checked, _enabled, _size, picture});
  return FBoxPictures.back().Picture;
}

void TRowPainter::DrawControlBox(QPainter& _painter, const QWidget& _widget, const QRect& _box,
                                 TVisualControlType _type, TColor _color, bool _enabled,
                                 bool _checked) const {
  if (_type == vcNone || _box.isEmpty())
    return;
  if (_type == vcColorBox) {
    // An empty check box as the frame, the colour inside.
    _painter.drawPixmap(_box.topLeft(),
                        BoxPicture(_widget, _box.size(), vcCheckBox, _enabled, false));
    // The colour fills the box inset by 2 px on each side, so a 15 px box shows an 11 × 11 colour
    // square.
    _painter.fillRect(_box.adjusted(2, 2, -2, -2), ColorOfTColor(_color, _widget.palette()));
    return;
  }
  _painter.drawPixmap(_box.topLeft(), BoxPicture(_widget, _box.size(), _type, _enabled, _checked));
}
