#pragma once

// The editor's option grid: the options of one option store as rows of two columns, the caption
// on the left and the value on the right, under collapsible group rows. The selected option row
// is covered by the row editor; a value list offers the option's values. The grid reads and
// changes options only through the options framework and tells its owner about changes,
// selection, edit-button presses and help texts.
//
// A custom scroll area rather than an item view: the always-open row editor, Up and Down out of
// the field, divider drags over rows, the glyph hit areas and click-through to the check box of
// an unselected row would fight an item view's own editing, selection and keys. Rows are counted
// by the scroll bar; only visible rows are painted.
//
// The grid does not own the store. It detaches itself from a store it no longer shows, and lets
// go of one that is destroyed while shown.

#include "editor/grid/KestOptionsListRows.h"
#include "editor/grid/KestVirtualSplitter.h"
#include "foundation/KestOptions.h"

#include <QAbstractScrollArea>
#include <QString>

#include <functional>
#include <memory>

class QHelpEvent;
class TCustomOptionStore;
class TkOptionList;
class TkPopupListBox;
class TRowEditor;

using TOptionNotifyEvent =
    std::function<void(TkOptionList& _sender, TCustomInheritingOption* _option)>;

class TkOptionList final : public QAbstractScrollArea {
  Q_OBJECT

public:
  // Unlike the options framework's handler of the same name, it names the grid.
  using THelpTextEvent = std::function<void(TkOptionList& _sender, TCustomInheritingOption& _option,
                                            QString& _helpText)>;

  explicit TkOptionList(QWidget* _parent = nullptr);
  ~TkOptionList() override;

  TCustomOptionStore* OptionStore() const { return FOptionStore; }
  // Shows the store (null: an empty grid) and selects its first row.
  void SetOptionStore(TCustomOptionStore* _store);
  int SplitterPosition() const { return Splitter.Position(); }
  void SetSplitterPosition(int _value);
  // Kept for the form that sets it; it has no effect.
  void SetMinDividerMargin(int /*_value*/) {}

  // The option of the selected row; null for a group row or none.
  TCustomInheritingOption* SelectedOption() const { return FSelectedOption; }
  int SelectedIndex() const { return FSelectedIndex; }
  const TDisplayList& DisplayList() const { return FDisplayList; }
  int RowHeight() const { return FRowHeight; }
  int TopIndex() const;
  void SetTopIndex(int _index);
  // Whole rows that fit in the view.
  int VisibleRows() const;
  // The row under a point of the viewport; -1 below the last row.
  int ItemAtPos(const QPoint& _point) const;
  QRect ItemRect(int _index) const;

  void ExpandGroups(bool _expand);
  void RememberSelection();
  void RestoreSelection();
  void ToggleGroup(int _index);
  // Stores a value typed but not yet stored.
  void SavePendingEdit();

  // Used by the row editor and the value list.
  void Select(int _index, bool _focusList);
  void SelectNext();
  void SelectPrevious();
  bool IsOnDivider(int _x) const;
  void StartDividerDrag();
  void EndDividerDrag();
  bool DraggingDivider() const { return FDraggingDivider; }
  void ShowPopup();
  void HidePopup();
  bool PopupVisible() const;
  void DoEditButtonClick(TCustomInheritingOption* _option);
  // The mouse moved to a point of the viewport (also over the row editor).
  void ViewportMouseMove(const QPoint& _point);
  // The focus is on the grid, one of its parts, or nowhere: selecting a row from elsewhere (the
  // task list) must not pull the focus into the grid.
  bool MayTakeFocus() const;
  // Runs _action; an error it raises is shown once and true is returned only without one.
  bool RunGuarded(const std::function<void()>& _action);

  TRowEditor* RowEditor() const { return FRowEditor; }
  TkPopupListBox* PopupListBox() const { return FPopupListBox; }
  const TRowPainter& Painter() const { return FPainter; }
  // The geometry of an option row at _top, as the grid and the row editor draw it.
  TRowGeometry RowGeometry(int _top, int _width) const;

  // The value list's entries.
  const QString& LangStrValueInherit() const { return FLangStrValueInherit; }
  void SetLangStrValueInherit(const QString& _value) { FLangStrValueInherit = _value; }
  const QString& LangStrValueLoadDefault() const { return FLangStrValueLoadDefault; }
  void SetLangStrValueLoadDefault(const QString& _value) { FLangStrValueLoadDefault = _value; }
  const QString& LangStrValueEdit() const { return FLangStrValueEdit; }
  void SetLangStrValueEdit(const QString& _value) { FLangStrValueEdit = _value; }
  // Texts of the options framework, shared by every option of the process.
  static QString LangStrInherited();
  static void SetLangStrInherited(const QString& _value);
  static QString LangStrBoolTrue();
  static void SetLangStrBoolTrue(const QString& _value);
  static QString LangStrBoolFalse();
  static void SetLangStrBoolFalse(const QString& _value);
  static QString LangStrValueNotSpecified();
  static void SetLangStrValueNotSpecified(const QString& _value);

  TOptionNotifyEvent OnEditButtonClick;
  // After an option of the shown store changed (the grid has repainted).
  TOptionNotifyEvent OnValueModified;
  TOptionNotifyEvent OnSelectionChange;
  THelpTextEvent OnHelpText;

protected:
  void paintEvent(QPaintEvent* _event) override;
  void resizeEvent(QResizeEvent* _event) override;
  void keyPressEvent(QKeyEvent* _event) override;
  void mousePressEvent(QMouseEvent* _event) override;
  void mouseDoubleClickEvent(QMouseEvent* _event) override;
  void mouseMoveEvent(QMouseEvent* _event) override;
  void mouseReleaseEvent(QMouseEvent* _event) override;
  void focusInEvent(QFocusEvent* _event) override;
  void focusOutEvent(QFocusEvent* _event) override;
  void scrollContentsBy(int _dx, int _dy) override;
  void changeEvent(QEvent* _event) override;
  // A caption cut by the divider (or a group's by the row's end) is its row's tooltip.
  bool viewportEvent(QEvent* _event) override;

private:
  struct TStoreLink;

  void InitOnce();
  void AttachStore(TCustomOptionStore* _store);
  void DetachStore();
  // The store was destroyed while shown: forget it without touching it.
  void StoreDestroyed();
  void StoreValueModified(TCustomInheritingOption& _option);
  void StoreHelpText(TCustomInheritingOption& _option, QString& _helpText);
  void UpdateRowCount();
  void UpdateLook();
  void PlaceRowEditor(int _index);
  void ScrollIntoView(int _index, bool _down);
  void SplitterMoved();
  void ShowCaptionToolTip(const QHelpEvent& _help);
  bool RowEditorHasFocus() const;

  bool InitFinished = false;
  TCustomOptionStore* FOptionStore = nullptr;
  TDisplayList FDisplayList;
  TkVirtualSplitter Splitter;
  bool FDraggingDivider = false;
  TkPopupListBox* FPopupListBox = nullptr;
  TRowEditor* FRowEditor = nullptr;
  TCustomInheritingOption* FSelectedOption = nullptr;
  int FSelectedIndex = -1;
  QString FLangStrValueInherit;
  QString FLangStrValueLoadDefault;
  QString FLangStrValueEdit;
  int LastTopIndex = -1;
  QString RememberSelectionName;
  int FRowHeight = 16;
  int FTextHeight = 12;
  TRowPainter FPainter;
  // Reused for every row painted.
  TOptionRowPlan FOptionPlan;
  TGroupRowPlan FGroupPlan;
  // Held by the handlers the shown store keeps; its end tells the grid the store is gone.
  std::weak_ptr<TStoreLink> FStoreLink;
  // Set while Select moves the focus from the field to the grid itself.
  bool FKeepFocusHere = false;
  // Set while an error is shown, so an error the dialog causes is not shown again.
  bool FShowingError = false;
};
