// DBMemo1: a memo bound to the backup copy's data source with no field, so it always shows an
// empty text. It takes the focus, but typing, cutting, pasting and undoing change nothing, and
// every move of the source empties it again.
#pragma once

#include <QPlainTextEdit>

#include "tables/dataset.h"

namespace app {

class DBMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  DBMemo(tables::TDataSource& source, QWidget* parent = nullptr);
  ~DBMemo() override;

 protected:
  bool canInsertFromMimeData(const QMimeData*) const override { return false; }
  void insertFromMimeData(const QMimeData*) override {}

 private:
  tables::TDataSource* source_;
  int subscription_ = 0;
};

}  // namespace app
