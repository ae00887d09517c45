// The audit of the reader's contents list: entries after missing chapters,
// repeated entries and entries out of order get a mark and a tooltip saying
// what is wrong, and the list's own tooltip gives the summary
// ("缺 3 章，重复 2 章"). A list without findings shows nothing new.
#pragma once

namespace qb {

class ListBox;

// Audits the list's current lines and sets its marks, row tooltips and hint;
// an empty list clears them.
void MarkContentsAudit(ListBox& list);

}  // namespace qb
