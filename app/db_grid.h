// DBGrid1: the data grid over the backup copy's data source. One column per field object,
// resizable and movable by its title; an indicator column; the current cell follows the table's
// current row (a walk of the table alone, as a run makes, is followed when the grid is next
// painted or takes input), and moving the current cell to another row moves the table there
// (writing the row that was being edited). Insert inserts a row, moving down past the last row appends one,
// Ctrl+Delete deletes the current row after "Delete record?"; Tab and Shift+Tab move between
// cells and rows and keep the focus in the grid. While the table is closed the grid has no rows
// and ignores the keyboard.
#pragma once

#include <exception>

#include <QPersistentModelIndex>
#include <QTableView>

#include "tables/dataset.h"

namespace app {

class DataSetModel;

class DBGrid : public QTableView {
  Q_OBJECT

 public:
  DBGrid(tables::TDataSource& source, QWidget* parent = nullptr);
  DataSetModel* dataModel() const { return model_; }
  // Paints the rows now (during a run, when no events are processed).
  void RepaintNow();
  // An open cell editor's text goes into the current row, as leaving the cell would, and the
  // editor closes; a text the field cannot take throws and leaves the editor open.
  void CommitCellEditor();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void changeEvent(QEvent* event) override;

 private:
  tables::TTable* table() const;
  void HandleKey(QKeyEvent* event);
  void MoveToCell(int row, int column);
  void TabTo(bool next);
  void MoveTableTo(int row);
  void Append();
  void OnCurrentRowMoved(int row, bool scrolled_only);
  void ApplyPendingFollow();
  void FollowTable(int row);
  void SizeColumns();
  void OnCellRefused(const QModelIndex& index, const QString& text, std::exception_ptr failure);

  DataSetModel* model_;
  bool following_ = false;
  bool follow_pending_ = false;
  bool moving_table_ = false;
  bool refused_ = false;
  // A refused text's box is queued (the editor lost the focus to a click elsewhere).
  bool refusal_pending_ = false;
};

}  // namespace app
