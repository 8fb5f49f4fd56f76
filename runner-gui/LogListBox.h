#pragma once

// The log view: a TLogBuffer shown as a virtual multi-select list, one row per event with a
// warning or error icon in a left margin. The list keeps no copies of the texts; it draws each
// visible row from the buffer, which worker threads keep filling.

#include "widgets/ProgressImages.h"
#include "widgets/VirtualListBox.h"

class TLogBuffer;

class TLogListBox final : public TVirtualListBox {
  Q_OBJECT

public:
  explicit TLogListBox(QWidget* _parent = nullptr);

  TLogBuffer* Log() const { return FLogBuffer; }
  void SetLog(TLogBuffer* _log);
  const TImageList* ImageList() const { return FImageList; }
  // Not owned.
  void SetImageList(const TImageList* _imageList) { FImageList = _imageList; }
  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool _value) { FAutoScroll = _value; }
  int TextMargin() const { return FTextMargin; }
  void SetTextMargin(int _value);
  void SetImageIndexWarning(int _index) { FImageIndexWarning = _index; }
  void SetImageIndexError(int _index) { FImageIndexError = _index; }

  // Takes in the events added since the last call. With AutoScroll the view follows the end
  // until the user scrolls away from it (and again once he scrolls back to it): new rows, a
  // resize, a horizontal scroll bar that appears or the view being shown keep the last row in
  // view. A user who scrolled up keeps his place.
  void UpdateView();
  void MakeLastItemVisible();
  // Selects the next warning or error after the current row, wrapping to the start.
  void SelectNextWarningOrError();
  // Every row (or every selected row) as the log file shows it, one line each.
  QString Text(bool _selectedOnly) const;
  void CopyToClipboard(bool _selectedOnly) const;

protected:
  void DrawItem(QPainter& _painter, int _index, const QRect& _rect, bool _selected) override;
  void resizeEvent(QResizeEvent* _event) override;

private:
  TLogBuffer* FLogBuffer = nullptr;
  const TImageList* FImageList = nullptr;
  bool FAutoScroll = true;
  int FTextMargin = 25;
  int FImageIndexWarning = -1;
  int FImageIndexError = -1;
  bool FEnableDraw = true;
  int FCurrentLongestTextWidth = 0;
  // The view stands at the end and is to stay there; cleared when it is scrolled away from it.
  bool FFollowingEnd = true;
};
