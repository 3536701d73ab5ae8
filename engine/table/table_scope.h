// One operation on a table object: the table lock held (shared for a read, exclusive for a
// write) and the snapshot brought up to date for its length. An operation started inside
// another of the same object joins it.
#pragma once

#include "engine/table/table.h"

namespace px {

class Table::ReadScope {
 public:
  explicit ReadScope(Table* table) : table_(table), status_(table->BeginOperation(false)) {}
  ~ReadScope() {
    if (status_.ok()) (void)table_->EndOperation();  // a read leaves nothing to write
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
  const Status& status() const { return status_; }

 private:
  Table* table_;
  Status status_;
};

}  // namespace px

#define PX_READ_OPERATION()     \
  ReadScope px_read_scope_(this); \
  PX_RETURN_IF_ERROR(px_read_scope_.status())
