// Rows of a long list kept in groups of a few dozen: a row that comes, goes or changes
// its size relays out its own group and moves the others, so a change never walks the
// widgets of every row.
//
// A slot is any record with `frame` (the row's widget, null until built) and `group` (the
// group widget holding it, null while it is in none). Groups sit in the holder's box
// layout in list order; the holder's layout may end with a stretch, which stays last.
//
// Thread contract: GUI thread only.
#pragma once

#include <QBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

namespace marivell::ui {

inline QBoxLayout* box_layout_of(QWidget* widget) { return static_cast<QBoxLayout*>(widget->layout()); }

// A new empty group at `holder_index` in the holder's layout.
inline QWidget* add_row_group(QWidget* holder, int holder_index, int spacing) {
    auto* group = new QWidget(holder);
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    box_layout_of(holder)->insertWidget(holder_index, group);
    return group;
}

// Puts the built row at `index` into the group of its neighbours, at its place; a full
// group gets a new one after it. `new_group(holder_index)` makes a group.
template <class Slot, class NewGroup>
void place_row_in_group(std::vector<std::unique_ptr<Slot>>& rows, size_t index, QWidget* holder,
                        int rows_per_group, NewGroup new_group) {
    Slot& slot = *rows[index];
    const Slot* before = index > 0 && rows[index - 1]->frame ? rows[index - 1].get() : nullptr;
    const Slot* after = index + 1 < rows.size() && rows[index + 1]->frame && rows[index + 1]->group
                            ? rows[index + 1].get()
                            : nullptr;
    QWidget* frame = slot.frame;
    if (before && before->group) {
        QWidget* group = before->group;
        const bool full = box_layout_of(group)->count() >= rows_per_group;
        if (full && (!after || after->group != group)) {
            slot.group = new_group(box_layout_of(holder)->indexOf(group) + 1);
            box_layout_of(slot.group)->addWidget(frame);
            return;
        }
        slot.group = group;
        box_layout_of(group)->insertWidget(box_layout_of(group)->indexOf(before->frame) + 1, frame);
        return;
    }
    if (after) {
        slot.group = after->group;
        box_layout_of(slot.group)->insertWidget(0, frame);
        return;
    }
    slot.group = new_group(0);
    box_layout_of(slot.group)->addWidget(frame);
}

// Takes a row out of its group; a group left empty goes.
template <class Slot>
void unplace_row_from_group(Slot& slot) {
    if (!slot.group) return;
    QWidget* group = slot.group;
    box_layout_of(group)->removeWidget(slot.frame);
    slot.group = nullptr;
    if (box_layout_of(group)->count() == 0) {
        if (QWidget* holder = group->parentWidget()) box_layout_of(holder)->removeWidget(group);
        group->hide();
        group->deleteLater();
    }
}

}  // namespace marivell::ui
