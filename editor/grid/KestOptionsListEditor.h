#pragma once

// The option grid's in-place editing: the row editor that covers the selected option row (its
// name cell and control box drawn like the grid's rows, a text field for the value and up to two
// small buttons: "..." for the option's editor and an arrow for the value list), and the value
// list that drops down below or above it with the option's value strings, "Inherit", "Edit..."
// and "Load default value".
//
// Everything works through the option's own operations. A value is stored when the user leaves
// the field in any way; an error the option raises then is shown once and the field reloaded.

#include "editor/grid/KestOptionsListRows.h"
#include "foundation/KestOptions.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <vector>

class QToolButton;
class TkOptionList;
class TRowEditor;

// The value field: frameless, bold while the value differs from its default, read-only for
// disabled, inheriting and list-only options, and for a text too long to edit in place.
class TValueEditor final : public QLineEdit {
  Q_OBJECT

public:
  explicit TValueEditor(TRowEditor& _rowEditor);

  TCustomInheritingOption* Option() const { return FOption; }
  // Stores the option and loads the field from it.
  void SetOption(TCustomInheritingOption* _option);
  void LoadFromOption();
  // Stores typed text in the option; true unless the option refused it (the error was shown).
  bool CommitEdit();
  // Steps through the value strings and inherit.
  void Toggle();
  void DoubleClick();
  // Colours and font for the option's state, after a change of the palette too.
  void ApplyLook();

protected:
  bool event(QEvent* _event) override;
  void keyPressEvent(QKeyEvent* _event) override;
  void mouseDoubleClickEvent(QMouseEvent* _event) override;
  void focusOutEvent(QFocusEvent* _event) override;
  void contextMenuEvent(QContextMenuEvent* _event) override;

private:
  bool ReadOnlyEdit() const;

  TRowEditor& FRowEditor;
  TCustomInheritingOption* FOption = nullptr;
  // The option's text is too long for the field: it shows the beginning, read-only.
  bool FShortened = false;
  // Set while a commit runs: a dialog it opens takes the focus and must not commit again.
  bool FCommitting = false;
};

class TRowEditor final : public QWidget {
  Q_OBJECT

public:
  explicit TRowEditor(TkOptionList& _optionList, QWidget* _parent);

  TkOptionList& OptionList() const { return OptionListLink; }
  TValueEditor* ValueEditBox() const { return FValueEditBox; }
  QToolButton* BtnDropDown() const { return FBtnDropDown; }
  QToolButton* BtnEditValue() const { return FBtnEditValue; }
  TCustomInheritingOption* SelectedOption() const { return FSelectedOption; }
  // Commits the field's typing first, then shows the new option.
  void SetSelectedOption(TCustomInheritingOption* _option);
  int SplitterPosition() const { return FSplitterPosition; }
  void SetSplitterPosition(int _value);
  const QString& Caption() const { return FCaption; }
  int Indent() const { return FIndent; }

  // Covers _rowRect with the editor of _option and focuses its field.
  void Show(const QRect& _rowRect, TCustomInheritingOption* _option, int _indent, int _splitterPos);
  // Focuses the field; unless _force, only while the focus is within the grid or nowhere.
  void FocusEditControl(bool _force = false);
  void SetSplitterAndWidth(int _splitterPos, int _width);

  void EditButtonClick();
  void DropDownClick();
  void ShowPopupIfEnabled();
  void VisualControlClick();
  // Repaints and reloads the field from the option.
  void RefreshValue();
  // A mouse press the grid passes on, at a point of the row editor.
  void HandleMousePress(const QPoint& _point, Qt::MouseButton _button);
  // Draws the button glyphs again in the palette's text colour.
  void BuildGlyphs();

protected:
  void paintEvent(QPaintEvent* _event) override;
  void resizeEvent(QResizeEvent* _event) override;
  void mousePressEvent(QMouseEvent* _event) override;
  void mouseDoubleClickEvent(QMouseEvent* _event) override;
  void mouseMoveEvent(QMouseEvent* _event) override;
  void mouseReleaseEvent(QMouseEvent* _event) override;
  void contextMenuEvent(QContextMenuEvent* _event) override;
  void changeEvent(QEvent* _event) override;

private:
  void ArrangeControls();
  // The row's measures with the row editor's own divider position.
  TRowGeometry Geometry() const;
  QRect ControlBox() const;

  TValueEditor* FValueEditBox = nullptr;
  TCustomInheritingOption* FSelectedOption = nullptr;
  int FSplitterPosition = 0;
  QToolButton* FBtnDropDown = nullptr;
  QToolButton* FBtnEditValue = nullptr;
  QString FCaption;
  int FIndent = 0;
  // No value texts (the field shows the value); keeps the laid-out caption between repaints.
  TRowValueTexts FTexts;
  TkOptionList& OptionListLink;
};

// The value list of the selected option. It opens on the option's current value (Inherit while
// the option inherits), so Down moves on to the next value at once and Enter keeps the value;
// where there is no one current value (a set, a text) nothing is highlighted and Enter only
// closes it.
class TkPopupListBox final : public QAbstractScrollArea {
  Q_OBJECT

public:
  enum TListItemType : uint8_t { pliValueString, pliInherit, pliEdit, pliLoadDefault };

  struct TListItem {
    int Index = 0;
    TVisualControlType VisualControlType = vcNone;
    TListItemType ItemType = pliValueString;
    QString Text;
  };

  TkPopupListBox(TkOptionList& _optionList, QWidget* _parent);

  TCustomInheritingOption* Option() const { return FOption; }
  // Fills the list for the option; null empties it.
  void SetOption(TCustomInheritingOption* _option);
  TRowEditor* RowEditor() const { return FRowEditor; }
  void SetRowEditor(TRowEditor* _rowEditor) { FRowEditor = _rowEditor; }

  int Count() const { return static_cast<int>(FItems.size()); }
  const TListItem& Item(int _index) const { return FItems[static_cast<size_t>(_index)]; }
  // The highlighted row: the current value's when the list opens, then the one the user moved
  // to; -1 for none.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int _index);
  int DesiredHeight() const;
  int DesiredWidth() const;
  // Raises Exception without an option.
  void PopupAtPos(const QRect& _rect);
  void Hide();
  // Chooses the current item as Enter does.
  void ChooseItem();
  // Whether the item's control is ticked.
  bool VisualControlChecked(int _index) const;
  // The item's rectangle in viewport coordinates.
  QRect ItemRect(int _index) const;
  int ItemAt(const QPoint& _point) const;

protected:
  bool event(QEvent* _event) override;
  void paintEvent(QPaintEvent* _event) override;
  void keyPressEvent(QKeyEvent* _event) override;
  void mousePressEvent(QMouseEvent* _event) override;
  void mouseMoveEvent(QMouseEvent* _event) override;
  void mouseReleaseEvent(QMouseEvent* _event) override;
  void focusOutEvent(QFocusEvent* _event) override;
  void contextMenuEvent(QContextMenuEvent* _event) override;
  void resizeEvent(QResizeEvent* _event) override;
  void showEvent(QShowEvent* _event) override;
  void hideEvent(QHideEvent* _event) override;

private:
  int ItemHeight(int _index) const;
  bool HasSeparator(int _index) const;
  int ItemTop(int _index) const;
  int ContentHeight() const;
  void UpdateScrollBar();
  void MakeVisible(int _index);
  void Choose(int _index);
  // The row of the option's current value; -1 when there is no one such row.
  int CurrentValueItem() const;

  TCustomInheritingOption* FOption = nullptr;
  TRowEditor* FRowEditor = nullptr;
  TkOptionList& FOptionList;
  std::vector<TListItem> FItems;
  int FItemIndex = -1;
  bool FClosing = false;
};
