#include "app/db_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include "app/dataset_model.h"
#include "app/grid_indicator.h"
#include "app/message_boxes.h"
#include "window/texts.h"

namespace app {

using tables::TDataSetState;

namespace {
constexpr int kIndicatorWidth = 12;
constexpr int kCellPadding = 4;

class BoxDeleteConfirmation : public window::DeleteConfirmation {
 public:
  bool ConfirmDelete() override { return ConfirmDeleteRecord(); }
};
}  // namespace

DBGrid::DBGrid(tables::TDataSource& source, QWidget* parent)
    : QTableView(parent), model_(new DataSetModel(source, this)) {
  setVerticalHeader(new GridIndicator(this));
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setTabKeyNavigation(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  verticalHeader()->setFixedWidth(kIndicatorWidth);
  connect(model_, &DataSetModel::currentRowMoved, this, &DBGrid::OnCurrentRowMoved);
  connect(model_, &DataSetModel::cellRefused, this, &DBGrid::OnCellRefused);
  connect(model_, &QAbstractItemModel::modelReset, this, &DBGrid::SizeColumns);
  SizeColumns();
}

tables::TTable* DBGrid::table() const { return model_->table(); }

void DBGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) SizeColumns();
}

void DBGrid::SizeColumns() {
  const QFontMetrics cells(font());
  const QFontMetrics titles(horizontalHeader()->font());
  verticalHeader()->setDefaultSectionSize(cells.height() + kCellPadding);
  horizontalHeader()->setFixedHeight(titles.height() + kCellPadding + 2);
  const int digit = cells.horizontalAdvance(QLatin1Char('0'));
  for (int c = 0; c < model_->columnCount(); ++c) {
    const QString title = model_->headerData(c, Qt::Horizontal).toString();
    const int width = std::max(model_->displayWidth(c) * digit, titles.horizontalAdvance(title)) + 2 * kCellPadding;
    horizontalHeader()->resizeSection(c, width);
  }
}

void DBGrid::RepaintNow() {
  ApplyPendingFollow();
  repaint();
}

void DBGrid::CommitCellEditor() {
  // The click that took the focus from the editor was refused its text already: that box says
  // so, and what was asked waits for the operator.
  if (refusal_pending_) throw window::EAbort();
  if (state() != EditingState) return;
  const QModelIndex cell = currentIndex();
  auto* editor = qobject_cast<QLineEdit*>(indexWidget(cell));
  if (!editor) return;
  model_->rows().StoreText(cell.row(), cell.column(), editor->text().toStdU16String());
  QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void DBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // A resize, maximise or restore keeps the current row in view: typing edits it.
  ApplyPendingFollow();
  if (currentIndex().isValid()) scrollTo(currentIndex());
}

// --- keys

void DBGrid::keyPressEvent(QKeyEvent* event) {
  ApplyPendingFollow();
  tables::TTable* t = table();
  if (!t || !t->Active()) {
    event->accept();
    return;
  }
  Guarded([&] { HandleKey(event); });
}

bool DBGrid::focusNextPrevChild(bool next) {
  // Tab and Shift+Tab belong to the grid's cells; the focus leaves the grid with the mouse.
  QKeyEvent event(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, next ? Qt::NoModifier : Qt::ShiftModifier);
  keyPressEvent(&event);
  return true;
}

void DBGrid::HandleKey(QKeyEvent* event) {
  window::GridRows& rows = model_->rows();
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const int row = currentIndex().isValid() ? currentIndex().row() : model_->currentRow();
  switch (event->key()) {
    case Qt::Key_Delete:
      if (mods == Qt::ControlModifier) {
        BoxDeleteConfirmation confirmation;
        rows.Delete(confirmation);
        FollowTable(model_->currentRow());
        event->accept();
        return;
      }
      break;
    case Qt::Key_Insert:
      if (mods == Qt::NoModifier) {
        if (!table()->CanModify()) break;
        rows.Insert(std::max(row, 0));
        FollowTable(model_->currentRow());
        event->accept();
        return;
      }
      break;
    case Qt::Key_Down:
      if (mods == Qt::NoModifier && rows.DownAppends(row)) {
        Append();
        event->accept();
        return;
      }
      break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      TabTo(event->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
      event->accept();
      return;
    case Qt::Key_Escape:
      if (state() != EditingState && rows.Cancel()) {
        FollowTable(model_->currentRow());
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  QTableView::keyPressEvent(event);
}

void DBGrid::Append() {
  model_->rows().AppendOnDown();
  FollowTable(model_->currentRow());
}

void DBGrid::TabTo(bool next) {
  QHeaderView* h = horizontalHeader();
  const int columns = model_->columnCount();
  if (columns == 0 || model_->rowCount() == 0) return;
  const QModelIndex at = currentIndex();
  int row = at.isValid() ? at.row() : std::max(model_->currentRow(), 0);
  int visual = at.isValid() ? h->visualIndex(at.column()) : 0;
  visual += next ? 1 : -1;
  if (visual >= columns) {
    visual = 0;
    if (row >= model_->rowCount() - 1) {
      Append();
      row = model_->currentRow();
    } else {
      ++row;
    }
  } else if (visual < 0) {
    if (row == 0) return;
    visual = columns - 1;
    --row;
  }
  MoveToCell(row, h->logicalIndex(visual));
}

void DBGrid::MoveToCell(int row, int column) {
  const QModelIndex target = model_->index(row, column);
  if (target.isValid()) setCurrentIndex(target);
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // Tab in a cell's editor moves as Tab in the grid does, without opening the next editor.
  const bool tab = hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem;
  QTableView::closeEditor(editor, tab ? QAbstractItemDelegate::NoHint : hint);
  if (tab && !refused_) Guarded([&] { TabTo(hint == QAbstractItemDelegate::EditNextItem); });
}

void DBGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  // Leaving the grid for another control drops a new row that was left untouched.
  QWidget* now = QApplication::focusWidget();
  if (now && now != this && !isAncestorOf(now) && now->window() == window())
    Guarded([&] { model_->rows().LeaveGrid(); });
}

// --- current row

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  refused_ = false;
  QTableView::currentChanged(current, previous);  // writes an open cell editor's text first
  if (following_ || refused_ || model_->changingRows() || !current.isValid()) return;
  if (current.row() != model_->currentRow()) MoveTableTo(current.row());
}

void DBGrid::MoveTableTo(int row) {
  if (!model_->rows().Active()) return;
  moving_table_ = true;
  try {
    model_->rows().MoveTo(row);
    moving_table_ = false;
    // The highlighted cell stands on the table's current row, wherever the move left it (a
    // written row takes its place in key order).
    follow_pending_ = true;
    ApplyPendingFollow();
  } catch (...) {
    moving_table_ = false;
    // The row could not be left (it could not be written): back to it, after the error box.
    std::exception_ptr failure = std::current_exception();
    QTimer::singleShot(0, this, [this, failure] {
      ShowFailure(failure);
      FollowTable(model_->currentRow());
      window()->activateWindow();
      setFocus(Qt::OtherFocusReason);
    });
  }
}

void DBGrid::OnCurrentRowMoved(int row, bool scrolled_only) {
  if (moving_table_) {
    // The grid moves the table: it follows once the move is complete.
    follow_pending_ = true;
    return;
  }
  if (!scrolled_only) {
    FollowTable(row);
    return;
  }
  // A move of the table alone (a run walking the backup copy, or a move the grid asked for) is
  // followed when the grid is next painted or takes input: following costs more than the move.
  if (follow_pending_) return;
  follow_pending_ = true;
  QTimer::singleShot(0, this, [this] { ApplyPendingFollow(); });
}

void DBGrid::ApplyPendingFollow() {
  if (follow_pending_) FollowTable(model_->currentRow());
}

void DBGrid::FollowTable(int row) {
  follow_pending_ = false;
  verticalHeader()->viewport()->update();  // the indicator moves with the row
  following_ = true;
  if (row < 0 || row >= model_->rowCount()) {
    if (currentIndex().isValid() && row < 0) selectionModel()->clearCurrentIndex();
  } else {
    int column = currentIndex().isValid() ? currentIndex().column() : horizontalHeader()->logicalIndex(0);
    if (column < 0) column = 0;
    const QModelIndex target = model_->index(row, column);
    if (target != currentIndex()) {
      selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
      scrollTo(target);
    }
  }
  following_ = false;
}

bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  tables::TTable* t = table();
  if (!t || !t->Active()) return false;
  if (!QTableView::edit(index, trigger, event)) return false;
  if (state() == EditingState && t->State() == TDataSetState::dsBrowse && index.row() == model_->currentRow()) {
    try {
      model_->rows().BeginEdit();
    } catch (...) {
      if (QWidget* editor = indexWidget(index)) QTableView::closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
      ShowFailure(std::current_exception());
      return false;
    }
  }
  return true;
}

void DBGrid::OnCellRefused(const QModelIndex& index, const QString& text, std::exception_ptr failure) {
  refused_ = true;
  refusal_pending_ = true;
  const QPersistentModelIndex cell(index);
  QTimer::singleShot(0, this, [this, cell, text, failure] {
    ShowFailure(failure);
    refusal_pending_ = false;
    window()->activateWindow();
    setFocus(Qt::OtherFocusReason);
    if (!cell.isValid()) return;
    setCurrentIndex(cell);
    if (edit(cell, AllEditTriggers, nullptr))
      if (auto* editor = qobject_cast<QLineEdit*>(indexWidget(cell))) editor->setText(text);
  });
}

}  // namespace app
