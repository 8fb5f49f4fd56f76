#pragma once

// A list of one-line text rows drawn by the list itself: the editor's dialogs list languages,
// variable groups and variables with it. A row may be shown as not available (struck out in the
// grey-text colour). Rows are asked for when drawn, so the list holds nothing but their count.

#include "widgets/VirtualListBox.h"

#include <QString>

#include <functional>

class TTextListBox final : public TVirtualListBox {
public:
  struct TRow {
    QString Text;
    bool Unavailable = false;
  };
  using TRowProvider = std::function<TRow(int _index)>;

  explicit TTextListBox(QWidget* _parent = nullptr);

  void SetRowProvider(TRowProvider _provider);
  TRow Row(int _index) const;

  // Called after a double click on a row (which is then the current row).
  std::function<void()> OnDoubleClick;
  // Called after a mouse press on a row.
  std::function<void()> OnMouseDown;

protected:
  void DrawItem(QPainter& _painter, int _index, const QRect& _rect, bool _selected) override;
  void mousePressEvent(QMouseEvent* _event) override;
  void mouseDoubleClickEvent(QMouseEvent* _event) override;

private:
  TRowProvider FRowProvider;
};
