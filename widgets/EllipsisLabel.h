#pragma once

// A label for progress texts: plain text only, centred vertically, shortened with an ellipsis
// when it does not fit (in the middle of a path, or at the end of its last line), so a long path
// never pushes the window wider or spills over its neighbours. Its tooltip is the whole text.

#include <QString>
#include <QWidget>

class QFontMetrics;

class TEllipsisLabel final : public QWidget {
public:
  enum TMode : uint8_t {
    elPath,    // one line; a path loses its middle folders first
    elEnd,     // one line, ellipsis at the end
    elWrapEnd, // word-wrapped; the last line that fits ends with an ellipsis
  };

  explicit TEllipsisLabel(TMode _mode, QWidget* _parent = nullptr);

  const QString& Text() const { return FText; }
  void SetText(const QString& _text);
  // The text as drawn at the current size.
  QStringList DisplayLines() const;

  // One line (two with word wrap) of the font, for layouts.
  QSize sizeHint() const override;

  // _text shortened to _width: the folders between the first one and the file name go first,
  // then the middle of what is left.
  static QString ElidePath(const QString& _text, const QFontMetrics& _metrics, int _width);

protected:
  void paintEvent(QPaintEvent* _event) override;

private:
  TMode FMode;
  QString FText;
};
