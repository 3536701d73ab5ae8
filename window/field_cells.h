// What a grid cell shows and takes, by the kind of the field object of its column (told by the
// field object itself, tables::FieldVisitor): integers in plain decimal, dates in the short date
// format, texts in the table's code page read as ANSI, memos as "(Memo)", or "(MEMO)" when
// the row's memo holds text (the memo itself is never read). Any row's stored values can be
// shown, not only the current row's.
#pragma once

#include <string>

#include "engine/format/record.h"
#include "engine/table/table.h"
#include "tables/fields.h"
#include "window/short_date.h"

namespace window {

enum class CellAlignment { kLeft, kRight };

// The text of `value` (a value of the field's column, of any row) as the field's cell shows it.
std::u16string CellText(tables::TField& field, const px::Value& value, const px::Table& engine,
                        const ShortDateFormat& dates);

// The column's width in characters of the grid font: 50 for a text field of 50 bytes, 10 for
// the others. The face makes it no narrower than the title.
int DisplayWidth(tables::TField& field);

CellAlignment AlignmentOf(tables::TField& field);

// Whether typing can change the field's cells (memos cannot be edited in the grid), on a table
// that can be modified.
bool IsEditable(tables::TField& field);

// Stores typed text in the field of the table's pending row (the table must be editing or
// inserting): blank text blanks an integer or date; text the field cannot take throws
// tables::EDatabaseError ("'x' is not a valid integer value", "... is not a valid date").
void StoreCellText(tables::TField& field, const std::u16string& text, const ShortDateFormat& dates, int this_year);

}  // namespace window
