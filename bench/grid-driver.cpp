// Times the option grid over a copy task's options (every group open), offscreen, beside a
// QTreeWidget that shows the same rows as the peer: filling the grid for a newly selected task,
// selecting every row from top to bottom and back, and a full repaint of the view; and counts the
// heap allocations of a repaint in the steady state.
//
// Usage: grid-driver [rounds]
// Prints one line: fill_ms select_ms repaint_ms allocations_per_row peer_fill_ms peer_repaint_ms
// rows painted_rows allocations_per_empty_repaint (medians in milliseconds). The allocations per
// row are those of a repaint beyond the ones of repainting the same grid without rows (what
// rendering a widget costs whatever it shows).

#include "editor/grid/KestOptionsList.h"
#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "foundation/KestOptionStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

namespace {

std::atomic<long> GAllocations{0};

double Median(std::vector<double> _values) {
  std::sort(_values.begin(), _values.end());
  return _values.empty() ? 0 : _values[_values.size() / 2];
}

// Paints the whole view into an image, as a repaint of the screen would.
void Repaint(QWidget& _viewport, QImage& _target) {
  _viewport.render(&_target);
}

double TimeMs(const std::function<void()>& _work) {
  QElapsedTimer timer;
  timer.start();
  _work();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void FillPeer(QTreeWidget& _tree, TCustomOptionStore& _store) {
  _tree.clear();
  QTreeWidgetItem* group = nullptr;
  int groupId = -2;
  for (int i = 0; i < _store.OptionCount(); ++i) {
    TCustomInheritingOption* option = _store.GetItem(i);
    if (!option->Visible())
      continue;
    if (option->GroupID() != groupId) {
      groupId = option->GroupID();
      group = new QTreeWidgetItem(&_tree, {QString::number(groupId)}); // owned by the tree
    }
    new QTreeWidgetItem(group, {option->Caption(), option->ValueAsTextWithInherit()});
  }
  _tree.expandAll();
}

} // namespace

// Every allocation of the process goes through these, so a repaint's count is complete.
void* operator new(std::size_t _size) {
  ++GAllocations;
  if (void* memory = std::malloc(_size != 0 ? _size : 1))
    return memory;
  throw std::bad_alloc();
}

void* operator new[](std::size_t _size) {
  return operator new(_size);
}

void* operator new(std::size_t _size, const std::nothrow_t& /*_tag*/) noexcept {
  ++GAllocations;
  return std::malloc(_size != 0 ? _size : 1);
}

void* operator new[](std::size_t _size, const std::nothrow_t& _tag) noexcept {
  return operator new(_size, _tag);
}

void operator delete(void* _memory) noexcept {
  std::free(_memory);
}

void operator delete[](void* _memory) noexcept {
  std::free(_memory);
}

void operator delete(void* _memory, std::size_t /*_size*/) noexcept {
  std::free(_memory);
}

void operator delete[](void* _memory, std::size_t /*_size*/) noexcept {
  std::free(_memory);
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);

  TBackupSet script;
  script.NewFile(true);
  TCustomOptionStore& store = script.TaskList().Items(0)->UserOptions().OptionStore();
  for (int i = 0; i < store.GroupCount(); ++i)
    store.GetGroup(i)->SetCollapsed(false);

  TkOptionList grid;
  grid.resize(600, 900);
  grid.show();
  grid.SetSplitterPosition(200);
  grid.SetOptionStore(&store);
  const int rows = grid.DisplayList().Count();
  const int painted = std::min(rows, grid.VisibleRows() + 1);
  QImage image(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);

  std::vector<double> fill;
  std::vector<double> repaint;
  std::vector<double> select;
  for (int round = 0; round < rounds; ++round) {
    grid.SetOptionStore(nullptr);
    fill.push_back(TimeMs([&] { grid.SetOptionStore(&store); }));
    Repaint(*grid.viewport(), image);
    repaint.push_back(TimeMs([&] { Repaint(*grid.viewport(), image); }));
    const double all = TimeMs([&] {
      for (int row = 0; row < rows; ++row)
        grid.Select(row, false);
      for (int row = rows - 1; row >= 0; --row)
        grid.Select(row, false);
    });
    select.push_back(all / (2.0 * rows));
  }
  grid.SetTopIndex(0);
  Repaint(*grid.viewport(), image);
  const auto allocations = [&] {
    const long before = GAllocations.load();
    Repaint(*grid.viewport(), image);
    return GAllocations.load() - before;
  };
  const long full = allocations();
  grid.SetOptionStore(nullptr);
  Repaint(*grid.viewport(), image);
  const long empty = allocations();
  grid.SetOptionStore(&store);
  grid.SetTopIndex(0);
  const double perRow = static_cast<double>(full - empty) / painted;

  QTreeWidget peer;
  peer.setColumnCount(2);
  peer.resize(600, 900);
  peer.show();
  std::vector<double> peerFill;
  std::vector<double> peerRepaint;
  for (int round = 0; round < rounds; ++round) {
    peerFill.push_back(TimeMs([&] { FillPeer(peer, store); }));
    Repaint(*peer.viewport(), image);
    peerRepaint.push_back(TimeMs([&] { Repaint(*peer.viewport(), image); }));
  }
  grid.SetOptionStore(nullptr);

  std::printf("%.3f %.4f %.3f %.2f %.3f %.3f %d %d %ld\n", Median(fill), Median(select),
              Median(repaint), perRow, Median(peerFill), Median(peerRepaint), rows, painted, empty);
  return 0;
}
