/*
 * Checks that a window's placement survives a save to the registry and a later load. The fixture
 * gives each test one QApplication and a TProgramOptions bound to a fixed key. Stored reads the
 * raw integers back. The tests save from one widget and load into fresh ones, covering normal
 * rectangles, maximized windows, missing entries and rectangles that lie off the primary screen.
 * Show processes events after showing, so geometry and window state can be compared once they have
 * taken effect.
 */
#include "foundation/gui/WindowPosition.h"

#include "platform/Registry.h"
#include "tests/platform/RegistryFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Lets gtest print a failing QRect as "x,y wxh" instead of raw bytes.
inline void PrintTo(const QRect& _rect, std::ostream* _os) {
  *_os << _rect.x() << "," << _rect.y() << " " << _rect.width() << "x" << _rect.height();
}

namespace {

const QString TestKey = QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Progress");

class WindowPositionGuiTest : public RegistryFixture {
protected:
  // argc and argv are static because QApplication keeps references to them for as long as it
  // lives. The application is built once per suite and destroyed in TearDownTestSuite.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "WindowPositionGuiTest";
    static char* argv[] = {name, nullptr};
    FApp = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { FApp.reset(); }

  // Opens a new read-only handle for each value, so it sees what SaveFormPosition wrote. A failed
  // open is recorded as a test failure but does not stop the read.
  static int32_t Stored(const QString& _name) {
    TRegistry registry;
    EXPECT_TRUE(registry.OpenKeyReadOnly(TestKey));
    return registry.ReadInteger(_name);
  }

  // Without processEvents, isMaximized and geometry could still show the state from before show
  // took effect.
  static void Show(QWidget& _window) {
    _window.show();
    QApplication::processEvents();
  }

  TProgramOptions FOptions{TestKey};
  static inline std::unique_ptr<QApplication> FApp;
};

TEST_F(WindowPositionGuiTest, NormalGeometryRoundTripsWithoutDrift) {
  const QRect saved(100, 50, 300, 200);
  QWidget first;
  first.setGeometry(saved);
  SaveFormPosition(FOptions, &first, "Window", true);
  // Right is left plus width, 100 + 300 = 400, and bottom is 50 + 200 = 250, one past the last
  // pixel.
  EXPECT_EQ(Stored("WindowRight"), 400) << "right and bottom are exclusive";
  EXPECT_EQ(Stored("WindowBottom"), 250);
  EXPECT_EQ(Stored("WindowMaximized"), 0);

  // Each start restores what the last one saved; the rectangle must not creep.
  for (int start = 0; start < 3; ++start) {
    QWidget window;
    LoadFormPosition(FOptions, &window, "Window", true);
    Show(window);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.geometry(), saved) << "start " << start;
    SaveFormPosition(FOptions, &window, "Window", true);
  }
}

TEST_F(WindowPositionGuiTest, MaximizedWindowKeepsItsNormalRectangle) {
  const QRect normal(120, 80, 300, 200);
  QWidget first;
  first.setGeometry(normal);
  Show(first);
  first.showMaximized();
  QApplication::processEvents();
  ASSERT_TRUE(first.isMaximized());
  // A maximized window still saves its normal rectangle, 120..420 wide, together with a maximized
  // flag of 1.
  SaveFormPosition(FOptions, &first, "Window", true);
  EXPECT_EQ(Stored("WindowLeft"), 120) << "the normal rectangle, not the maximized one";
  EXPECT_EQ(Stored("WindowRight"), 420);
  EXPECT_EQ(Stored("WindowMaximized"), 1);

  QWidget maximized;
  LoadFormPosition(FOptions, &maximized, "Window", true);
  Show(maximized);
  EXPECT_TRUE(maximized.isMaximized());
  EXPECT_EQ(maximized.normalGeometry(), normal);
  maximized.showNormal();
  QApplication::processEvents();
  EXPECT_EQ(maximized.geometry(), normal);

  QWidget notMaximized;
  notMaximized.setWindowState(Qt::WindowMaximized);
  // With false as the last argument the stored maximized flag is ignored, and even a window
  // already set maximized ends up showing the normal rectangle.
  LoadFormPosition(FOptions, &notMaximized, "Window", false);
  Show(notMaximized);
  EXPECT_FALSE(notMaximized.isMaximized()) << "without _maxState the window shows normal";
  EXPECT_EQ(notMaximized.geometry(), normal);
}

TEST_F(WindowPositionGuiTest, DefaultsAndWindowsOffEveryScreen) {
  // A zero width becomes 600 and a zero height becomes 400, while the position and any nonzero
  // size are kept.
  EXPECT_EQ(DefaultFormGeometry(QRect(30, 40, 0, 0)), QRect(30, 40, 600, 400));
  EXPECT_EQ(DefaultFormGeometry(QRect(30, 40, 200, 0)), QRect(30, 40, 200, 400));

  QWidget fresh;
  fresh.setGeometry(30, 40, 250, 150);
  LoadFormPosition(FOptions, &fresh, "Window", true);
  EXPECT_EQ(fresh.geometry(), QRect(30, 40, 250, 150)) << "nothing saved: the window stays";

  // The three cases are: a 300x200 window far off-screen, pulled in so its right and bottom edges
  // meet the available area; a window 50 pixels wider than the area, shrunk to its width and
  // placed at its left; and a window showing its leftmost 100 pixels, left where it is.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct TCase {
    TFormRect Saved;
    QRect Expected;
  } cases[] = {
      // a display that is gone: moved onto the screen, size kept
      {{5000, 5000, 5300, 5200}, QRect(area.right() + 1 - 300, area.bottom() + 1 - 200, 300, 200)},
      // larger than the screen as well: shrunk to it
      {{-9000, 20, -9000 + area.width() + 50, 20 + 100}, QRect(area.x(), 20, area.width(), 100)},
      // partly visible, enough to grab: left alone
      {{area.right() - 99, 10, area.right() + 201, 210}, QRect(area.right() - 99, 10, 300, 200)},
  };
  for (const TCase& c : cases) {
    FOptions.WriteFormPlacement("Lost", {c.Saved, false}, true);
    QWidget window;
    LoadFormPosition(FOptions, &window, "Lost", true);
    EXPECT_EQ(window.geometry(), c.Expected) << c.Saved.Left << "," << c.Saved.Top;
  }
}

} // namespace
