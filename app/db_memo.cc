/*
 * Keeps a read-only memo empty: each time the subscribed data source scrolls, any text is cleared.
 * Once the source reports it is gone, the pointer is dropped so the destructor skips
 * unsubscribing.
 */
#include "app/db_memo.h"

namespace app {

DBMemo::DBMemo(tables::TDataSource& source, QWidget* parent) : QPlainTextEdit(parent), source_(&source) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(false);
  subscription_ = source.Subscribe([this](tables::DataEvent e) {
    if (e == tables::DataEvent::kSourceGone) {
      source_ = nullptr;
      return;
    }
    if (e == tables::DataEvent::kScrolled && !document()->isEmpty()) clear();
  });
}

DBMemo::~DBMemo() {
  if (source_) source_->Unsubscribe(subscription_);
}

}  // namespace app
